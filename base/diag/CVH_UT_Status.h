// The suite's own STATUS values and the ranges that tell where the text of a value comes from.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nstatus.h"

// The suite's own statuses, shared by every task (texts in the common part of messages.drv).
#define VH_STATUS_FIRST 0x3300
#define VH_STATUS_LAST 0x33FF
// Message numbers shared by every task (console lines, keywords; common part of messages.drv).
#define VH_MSG_COMMON_FIRST 0x3700
#define VH_MSG_COMMON_LAST 0x3764
// Message numbers of one task: the same number names a different text in each task.
#define VH_MSG_TASK_FIRST 0x3765
#define VH_MSG_TASK_LAST 0x37FF

// Where the text of a STATUS or message number is found.
enum VH_STATUS_TEXT_SOURCE {
    VH_TEXT_COMMON = 0, // the common part of messages.drv
    VH_TEXT_TASK = 1,   // the part of messages.drv of the task showing it
    VH_TEXT_NOTES = 2,  // the runtime's own status text
};

constexpr VH_STATUS_TEXT_SOURCE vhStatusTextSource(STATUS status) {
    if ((status >= VH_STATUS_FIRST && status <= VH_STATUS_LAST) ||
        (status >= VH_MSG_COMMON_FIRST && status <= VH_MSG_COMMON_LAST))
        return VH_TEXT_COMMON;
    if (status >= VH_MSG_TASK_FIRST && status <= VH_MSG_TASK_LAST)
        return VH_TEXT_TASK;
    return VH_TEXT_NOTES;
}

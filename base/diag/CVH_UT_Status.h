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

// Statuses of the foundation.
#define VHERR_QUEUE_ALLOC 0x3300      // a console or internal queue object cannot be allocated
#define VHERR_CMD_WORD_ALLOC 0x3303   // a word of a console command cannot be allocated
#define VHERR_MUTEX_CREATE 0x3305     // a named mutex cannot be created
#define VHERR_MUTEX_TIMEOUT 0x3306    // waiting for a named mutex timed out
#define VHERR_MISSING_ARGUMENT 0x3315 // a required argument is missing
#define VHERR_SHMEM_CREATE 0x3317     // a named shared memory block cannot be created
#define VHERR_SHMEM_MAP 0x3318        // a named shared memory block cannot be mapped
#define VHERR_OBJECT_STATE 0x331B     // mutex used after a failed creation, shared memory created twice
#define VHERR_SHMEM_NO_OUTPUT 0x331C  // shared memory creation given no place for its results
#define VHERR_CMD_WORD_COUNT 0x334E   // a console command has too few or too many words
#define VHERR_CMD_REFUSED 0x3351      // a console command handler refuses the command
#define VHERR_MUTEX_WAIT 0x3372       // waiting for a named mutex failed
#define VHERR_MUTEX_RELEASE 0x3373    // releasing a named mutex failed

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

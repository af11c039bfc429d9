// Small helpers of the control thread's files: counting in the coordination block without letting
// its lock failures out, texts of the task, console lines and the status line.
#pragma once
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_AUCommunication;
class CVH_UT_MsgString;

namespace vh_control {

enum class Count { Paused, Resumed, Failed };

// A block whose lock cannot be had misses this count; the requester's wait then runs out.
void ReportToBlock(CVH_UT_AUCommunication* pAUComm, Count count);
CVH_UT_String MessageText(CVH_UT_MsgString* pMessages, WORD wMessage);
// The task's name and the line on the console.
void ConsoleLine(CVH_UT_MsgString* pMessages, CVH_UT_String strLine);
void SetStatusLine(CVH_UT_String& rstrText);

} // namespace vh_control

// Helpers shared by the session's source files.
#pragma once
#include "notesrt/global.h"
#include "CVH_UT_String.h"

// The process-wide count of attachments whose memory road failed; changed only under "DBG_DE".
DWORD& DecompressionErrorCount();

// A native text cut to at most uMax bytes, never inside a UTF-8 character.
size_t CutAtCharacter(const char* pszText, size_t uMax);

// The text of a message number of the task, or an empty text.
class CVH_UT_MsgString;
CVH_UT_String MessageText(CVH_UT_MsgString* pMessages, WORD wMessage);

// The debug dump of a memory object into the directory (nothing without one or without data): a fresh
// file of ours renamed over the name made of strName.
void WriteMemoryDump(const CVH_UT_String* pDirectory, const CVH_UT_String& strName, const BYTE* pData,
                     DWORD dwLength);

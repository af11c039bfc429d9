// Helpers shared by the session's source files.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "notesrt/osenvhold.h"
#include "base/text/CVH_UT_String.h"

// The process-wide count of attachments whose memory road failed; changed only under "DBG_DE".
DWORD& DecompressionErrorCount();

// A native text cut to at most uMax bytes, never inside a UTF-8 character.
size_t CutAtCharacter(const char* pszText, size_t uMax);

// The text of a message number of the task, or an empty text.
class CVH_UT_MsgString;
CVH_UT_String MessageText(CVH_UT_MsgString* pMessages, WORD wMessage);
// The text of a status: the runtime's, else the task's message of that number.
CVH_UT_String StatusText(CVH_UT_MsgString* pMessages, STATUS status);
// That text followed by the number: "text (0x249)".
CVH_UT_String StatusWithNumber(CVH_UT_MsgString* pMessages, STATUS status);

// The non-empty entries of a text item as a text list in runtime memory; no entries: no list.
STATUS BuildList(NOTEHANDLE hNote, const char* pszItem, DHANDLE* phList, WORD* pwSize);
void FreeList(DHANDLE* phList, WORD* pwSize);

// Milliseconds between two readings of the 32-bit tick counter, also across its wrap.
inline DWORD TicksBetween(DWORD dwStart, DWORD dwEnd) {
    return dwEnd - dwStart;
}

// The debug dump of a memory object into the directory (nothing without one or without data): a fresh
// file of ours renamed over the name made of strName.
void WriteMemoryDump(const CVH_UT_String* pDirectory, const CVH_UT_String& strName, const BYTE* pData,
                     DWORD dwLength);

// The settings a step reads come from one reading of notes.ini: a session asks for some twenty, and
// each asking of the file cost a look-up of its path.
class CVH_NS_SettingsHold {
  public:
    CVH_NS_SettingsHold() { OSEnvironmentHold(); }
    ~CVH_NS_SettingsHold() { OSEnvironmentRelease(); }
    CVH_NS_SettingsHold(const CVH_NS_SettingsHold&) = delete;
    CVH_NS_SettingsHold& operator=(const CVH_NS_SettingsHold&) = delete;
};

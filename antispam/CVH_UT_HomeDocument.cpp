// Field access of an open Home document through the runtime's item calls.
#include "CVH_UT_HomeDocument.h"

#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include "base/text/CVH_UT_NotesText.h"
#include "CVH_UT_SpamTotals.h"

namespace {

// The longest text of a version or server field that is read.
constexpr WORD kMaxFieldText = 256;

} // namespace

// The note goes first because it was opened through the database.
void vhCloseHomeHandles(DBHANDLE hDb, NOTEHANDLE hNote) {
    if (hNote != NULLHANDLE)
        NSFNoteClose(hNote);
    if (hDb != NULLHANDLE)
        NSFDbClose(hDb);
}

// After Release() the note handle is NULLHANDLE, so only the database is closed here.
CVH_UT_HomeDocument::~CVH_UT_HomeDocument() {
    vhCloseHomeHandles(m_hDb, m_hNote);
}

BOOL CVH_UT_HomeDocument::IsPresent(const char* pszField) const {
    return NSFItemIsPresent(m_hNote, pszField, 0);
}

// The buffer has one byte beyond the 256 for the terminator. The limit counts LMBCS bytes, so a
// text with multi-byte characters yields fewer than 256 characters.
CVH_UT_String CVH_UT_HomeDocument::GetText(const char* pszField) const {
    char szText[kMaxFieldText + 1] = {};
    WORD wLength = NSFItemGetText(m_hNote, pszField, szText, sizeof szText);
    return vhStringFromLMBCS(szText, wLength);
}

uint64_t CVH_UT_HomeDocument::GetCount(const char* pszField) const {
    double dNumber = 0;
    if (!NSFItemGetNumber(m_hNote, pszField, &dNumber))
        return 0;
    return vhSpamCountFromNumber(dNumber);
}

// Only the item's type is asked for, so the other outputs are null. A time type is enough whatever
// its value; anything else counts only if GetText() finds text, so a number field gives FALSE.
BOOL CVH_UT_HomeDocument::HasTimeOrText(const char* pszField) const {
    WORD wType = 0;
    if (NSFItemInfo(m_hNote, pszField, 0, nullptr, &wType, nullptr, nullptr) != NOERROR)
        return FALSE;
    if (wType == TYPE_TIME || wType == TYPE_TIME_RANGE)
        return TRUE;
    return !GetText(pszField).IsEmpty();
}

// The length is that of the converted LMBCS text, not of strText.
STATUS CVH_UT_HomeDocument::SetText(const char* pszField, const CVH_UT_String& strText) {
    CVH_UT_LMBCSText text(strText);
    return NSFItemSetText(m_hNote, pszField, text.c_str(), text.length());
}

STATUS CVH_UT_HomeDocument::SetNumber(const char* pszField, double dNumber) {
    return NSFItemSetNumber(m_hNote, pszField, &dNumber);
}

STATUS CVH_UT_HomeDocument::SetNow(const char* pszField) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    return NSFItemSetTime(m_hNote, pszField, &now);
}

// The setters change only the note in memory; without this call their changes are lost when it is
// closed.
STATUS CVH_UT_HomeDocument::Save() {
    return NSFNoteUpdate(m_hNote, 0);
}

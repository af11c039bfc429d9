// The lines of the log document's finding entries, in the task's wording.
#include "CVH_NS_LogLines.h"
#include "CVH_NS_Internal.h"
#include "notesrt/nsfitem.h"
#include "codes/VH_Codes.h"

namespace {

// Builds log lines from numbered message texts and appends them to two text list items of the log
// note. Text fetches and decorates a message, LabelLine and Heading combine such texts, and Detail
// stores the finished line. The message object must be present, since without it no labelled line
// can be made.
constexpr WORD kHeading = 0x337B;
constexpr WORD kStatus = 0x3394;
constexpr WORD kStatusTexts[] = {0x3397, 0x3395, 0x3398, 0x339A, 0x3396, 0x3399, 0x339D};

} // namespace

// Returns 0 and leaves strOut untouched when the message has no text. The tab counts take effect
// only if their switches are set.
int CVH_NS_LogLines::Text(WORD wMessage, CVH_UT_String& strOut, int iColon, int iTrailingTabs,
                          int iLeadingTabs, WORD wTrailingCount, WORD wLeadingCount) {
    if (m_pMessages == nullptr || wMessage == 0)
        return 0;
    CVH_UT_String strText = MessageText(m_pMessages, wMessage);
    if (strText.IsEmpty())
        return 0;
    strOut.Empty();
    if (iLeadingTabs)
        for (WORD i = 0; i < wLeadingCount; ++i)
            strOut += "\t";
    strOut += strText;
    if (iColon)
        strOut += ":";
    if (iTrailingTabs)
        for (WORD i = 0; i < wTrailingCount; ++i)
            strOut += "\t";
    return 1;
}

// TRUE allows duplicate entries, so repeated lines such as the blank ones from EndLine are all
// kept.
STATUS CVH_NS_LogLines::Detail(const CVH_UT_String& strLine) {
    CVH_UT_String strText(strLine);
    const char* pszText = strText.GetLMBCS();
    return NSFItemAppendTextList(m_hLogNote, "LogExceptionDetails", pszText != nullptr ? pszText : "",
                                 strText.GetLMBCSLength(), TRUE);
}

// Stores only the last decimal digit, so type 12 becomes "2"; FALSE keeps a digit already in the
// list from being added again.
STATUS CVH_NS_LogLines::Type(EXCEPTIONTYPE type) {
    char szDigit[2] = {static_cast<char>('0' + (type % 10)), '\0'};
    return NSFItemAppendTextList(m_hLogNote, "LogExceptionType", szDigit, 1, FALSE);
}

STATUS CVH_NS_LogLines::LabelLine(WORD wLabel, int iTabs, const CVH_UT_String& strValue) {
    CVH_UT_String strLine;
    if (!Text(wLabel, strLine, 1, 1, 0, static_cast<WORD>(iTabs), 0))
        return VHERR_NOT_READY;
    strLine += strValue;
    return Detail(strLine);
}

STATUS CVH_NS_LogLines::Heading(WORD wDescription) {
    CVH_UT_String strDescription;
    if (!Text(wDescription, strDescription, 0, 0, 0, 0, 0))
        return VHERR_NOT_READY;
    return LabelLine(kHeading, 1, strDescription);
}

STATUS CVH_NS_LogLines::EndLine() {
    return Detail(CVH_UT_String(" "));
}

// A missing text skips the line and still returns NOERROR, unlike LabelLine.
STATUS CVH_NS_LogLines::Status(SCAN_STATUS status) {
    CVH_UT_String strLine;
    if (!Text(kStatus, strLine, 1, 1, 0, 2, 0))
        return NOERROR;
    // The table has seven texts, for status 0 to 6; a higher status logs the label alone.
    if (status <= 6) {
        CVH_UT_String strText;
        if (!Text(kStatusTexts[status], strText, 0, 0, 0, 0, 0))
            return NOERROR;
        strLine += strText;
    }
    return Detail(strLine);
}

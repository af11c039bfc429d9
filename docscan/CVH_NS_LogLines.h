// The lines of the log document's finding entries: the type digits and the detail lines, in the
// task's wording.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "CVH_NS_ScanData.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_MsgString;

class CVH_NS_LogLines {
  public:
    CVH_NS_LogLines(NOTEHANDLE hLogNote, CVH_UT_MsgString* pMessages)
        : m_hLogNote(hLogNote), m_pMessages(pMessages) {}
    // The task's text of the message, with a colon and tabs as asked; 0 when there is none.
    int Text(WORD wMessage, CVH_UT_String& strOut, int iColon, int iTrailingTabs, int iLeadingTabs,
             WORD wTrailingCount, WORD wLeadingCount);
    STATUS Type(EXCEPTIONTYPE type);
    STATUS Detail(const CVH_UT_String& strLine);
    STATUS LabelLine(WORD wLabel, int iTabs, const CVH_UT_String& strValue);
    STATUS Heading(WORD wDescription);
    STATUS EndLine();
    STATUS Status(SCAN_STATUS status);

  private:
    NOTEHANDLE m_hLogNote;
    CVH_UT_MsgString* m_pMessages;
};

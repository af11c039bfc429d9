// The alert event of a reported finding: its variables from the finding and the record, and the
// event id of the finding's own alert kind.
#include "CVH_UT_MailAlertTexts.h"

namespace {

// The common name of a canonical hierarchical name ("CN=Jane Doe/O=Org1" gives "Jane Doe"); a name
// without "=" is taken whole.
CVH_UT_String UserName(const CVH_UT_String& strSender) {
    int iEquals = strSender.Find(CVH_UT_String("="));
    if (iEquals < 0)
        return strSender;
    UINT uStart = static_cast<UINT>(iEquals) + 1;
    if (uStart >= strSender.GetLength())
        return CVH_UT_String();
    CVH_UT_String strRest = strSender.Mid(uStart);
    int iSlash = strRest.Find(CVH_UT_String("/"));
    if (iSlash < 0)
        return strRest;
    return iSlash == 0 ? CVH_UT_String() : strRest.Left(static_cast<UINT>(iSlash));
}

void SetOrClear(CVH_UT_Alvend& alvend, WORD wVariable, const CVH_UT_String* pText) {
    if (pText && !pText->IsEmpty())
        alvend.SetVariable(wVariable, *pText);
    else
        alvend.ClearVariable(wVariable);
}

} // namespace

BOOL CVH_UT_MailAlertTexts::SendAlertEvent() {
    if (!m_pAlertSender)
        return FALSE;
    // Each group sends its own event: an event id left from an earlier group would name another alert.
    if (SelectEventId() != NOERROR)
        return FALSE;
    CVH_UT_Alvend& alvend = *m_pAlertSender;
    CVH_UT_String strNoteID;
    strNoteID.Format(16, u"%X", static_cast<unsigned>(m_NoteID));
    alvend.SetVariable(ALV_NOTEID, strNoteID);
    SetOrClear(alvend, ALV_NOTESSERVERNAME, &m_strServerName);
    if (m_pDbPath) {
        CVH_UT_String strPath(*m_pDbPath);
        strPath.ToBackslashes();
        SetOrClear(alvend, ALV_NOTESDBNAME, &strPath);
    } else {
        alvend.ClearVariable(ALV_NOTESDBNAME);
    }
    SetOrClear(alvend, ALV_FILENAME, m_pObjectName);
    SetOrClear(alvend, ALV_VIRUSNAME, m_pVirusName);
    alvend.SetVariable(ALV_TASKNAME, m_strTaskName.IsEmpty() ? CVH_UT_String(" ") : m_strTaskName);
    // A record without a sender must not carry the user of the record before it.
    if (m_pSender && !m_pSender->IsEmpty())
        alvend.SetVariable(ALV_USERNAME, UserName(*m_pSender));
    else
        alvend.ClearVariable(ALV_USERNAME);
    alvend.SetEngineStatus(ALV_ENGINESTATUS, static_cast<WORD>(m_dwAction));
    DWORD dwResult = 0;
    return alvend.SendEvent(m_wEventID, &dwResult);
}

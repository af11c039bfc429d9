// A note whose items could not be read for its scan is never called scanned: held mail stays held for
// the next held-mail rescan and the next save, the log and the console tell of it once per version of
// the note, and only the action for objects that cannot be scanned may take it away.
#include <cstdio>
#include "CVH_NS_Internal.h"
#include "CVH_NS_ReportedNotes.h"
#include "CVH_NS_ScanSession.h"
#include "base/store/CVH_UT_Note.h"
#include "notesrt/addin.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"

namespace {

constexpr WORD kProgramName = 0x3765;
constexpr WORD kNoteNotRead = 0x33D4;

} // namespace

BOOL CVH_NS_ScanSession::FirstReportOfNote() {
    TIMEDATE tdModified{};
    NSFNoteGetInfo(m_pNote->GetNoteHandle(), _NOTE_MODIFIED, &tdModified);
    CVH_UT_String strDatabase(m_Paths.pstrDbPath != nullptr ? *m_Paths.pstrDbPath : CVH_UT_String());
    return CVH_NS_ReportedNotes::Process().FirstReport(strDatabase.GetNative(), m_NoteID,
                                                       m_NoteState.NoteUNID, tdModified);
}

void CVH_NS_ScanSession::ConsoleNoteNotRead(STATUS wStatus) {
    CVH_UT_String strLine = MessageText(m_Task.pMessages, kProgramName);
    if (!strLine.IsEmpty())
        strLine += " ";
    strLine += MessageText(m_Task.pMessages, kNoteNotRead);
    strLine += " ";
    if (m_Paths.pstrRelDbPath != nullptr)
        strLine += *m_Paths.pstrRelDbPath;
    else if (m_Paths.pstrDbPath != nullptr)
        strLine += *m_Paths.pstrDbPath;
    char szNote[32];
    std::snprintf(szNote, sizeof szNote, " note %X (UNID ", static_cast<unsigned>(m_NoteID));
    strLine += szNote;
    strLine += UNIDText(m_NoteState.NoteUNID);
    strLine += "): ";
    strLine += StatusWithNumber(m_Task.pMessages, wStatus);
    AddInLogMessageText("%s", NOERROR, strLine.GetLMBCS());
}

void CVH_NS_ScanSession::NoteNotDecomposed(STATUS wStatus) {
    m_NoteState.bNotScanned = 1;
    m_NoteState.bKeepNoteAsIs = 1;
    BOOL bActs = FALSE;
    if (FirstReportOfNote()) {
        ConsoleNoteNotRead(wStatus);
        CVH_NS_ScanData object(VH_OBJ_NOTE);
        OSCurrentTIMEDATE(&object.m_tdScanTime);
        object.m_dwNotScannedReason = VH_NOTSCANNED_UNSCANNABLE;
        ProcessUnScannableFile(object, wStatus, m_Course.bReportUnscannable, 0);
        bActs = m_Course.bReportUnscannable && !m_Course.bAttachLogOnly;
    }
    if (m_Job.ScanType == 3) {
        // A rescan keeps in quarantine what it could not read.
        PrimaryAndSecondaryAction(TRUE, TRUE, TRUE, TRUE, TRUE);
        return;
    }
    if (!bActs)
        return;
    PrimaryAndSecondaryAction(TRUE, TRUE, TRUE, TRUE, TRUE);
    // Only a deletion changed the note: whatever else the action said, it was left as it is.
    if (m_Statistics.dwAction == 1)
        m_Statistics.dwAction = 3;
}

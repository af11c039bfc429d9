// What happens to the note as a whole once its objects are dealt with: nothing, saved, deleted, or
// released from quarantine; held mail is stamped and released; the reader of a changed mail is told
// what was done by an attached text file or by extra paragraphs in its Body.
#include <cstdio>
#include <cstring>
#include <vector>
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "base/diag/CVH_UT_Exception.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/attach.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ods.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"

namespace {

// The size at which AddExtraBody closes one Body item and starts another.
constexpr DWORD kBodyBufferSize = 64000;
constexpr WORD kStyleId = 1;
constexpr WORD kTwipsInch = 1440;
const FONTID kAlertFont = MAKE_FONTID(1, 0, 4, 8); // Swiss, plain, blue, 8 points

// Composite records written in their stored form, one after another in one item value.
class BodyBuffer {
  public:
    BodyBuffer() { m_bytes.reserve(kBodyBufferSize); }
    DWORD Size() const { return static_cast<DWORD>(m_bytes.size()); }
    bool Empty() const { return m_bytes.empty(); }
    void Clear() { m_bytes.clear(); }
    const BYTE* Data() const { return m_bytes.data(); }

    // Defines the paragraph style that StyleReference names by the same kStyleId. AddExtraBody
    // writes it once, ahead of the first paragraph, so it lies in the first Body item even when
    // the text needs several.
    void StyleDefinition() {
        CDPABDEFINITION record{};
        record.Header = WSIG{SIG_CD_PABDEFINITION, sizeof record};
        record.PabId = kStyleId;
        record.LeftMargin = kTwipsInch;
        Put(&record, sizeof record);
    }
    void Paragraph() {
        CDPARAGRAPH record{};
        // A BSIG header packs the signature's low byte and a one-byte length, so this form suits
        // only records shorter than 255 bytes.
        record.Header = BSIG{static_cast<BYTE>(SIG_CD_PARAGRAPH & 0xFF), sizeof record};
        Put(&record, sizeof record);
    }
    void StyleReference() {
        CDPABREFERENCE record{};
        record.Header = BSIG{static_cast<BYTE>(SIG_CD_PABREFERENCE & 0xFF), sizeof record};
        record.PabId = kStyleId;
        Put(&record, sizeof record);
    }
    // The header's length covers the fixed part and the text but not the padding. For 5 text bytes
    // it states sizeof record + 5, and a zero byte follows so that the next record starts at an
    // even offset.
    void Text(const char* pText, WORD wLength) {
        CDTEXT record{};
        record.Header = WSIG{SIG_CD_TEXT, static_cast<WORD>(sizeof record + wLength)};
        record.FontID = kAlertFont;
        Put(&record, sizeof record);
        Put(pText, wLength);
        if (wLength % 2 != 0)
            m_bytes.push_back(0);
    }

  private:
    void Put(const void* p, size_t uLength) {
        const BYTE* pBytes = static_cast<const BYTE*>(p);
        m_bytes.insert(m_bytes.end(), pBytes, pBytes + uLength);
    }
    std::vector<BYTE> m_bytes;
};

STATUS AppendBody(NOTEHANDLE hNote, const BodyBuffer& buffer) {
    return NSFItemAppend(hNote, 0, "Body", 4, TYPE_COMPOSITE, buffer.Data(), buffer.Size());
}

} // namespace

// The first failing status is kept in wNoteSaveStatus and later failures are only traced. A note
// marked bKeepNoteAsIs is not written, whichever action asked for it.
void CVH_NS_ScanSession::SaveNote() {
    if (m_pNote == nullptr || m_NoteState.bKeepNoteAsIs)
        return;
    if (STATUS status = m_pNote->Update(0); status != NOERROR) {
        vhTraceStatus(CVH_NS_SCANSESSION, status);
        if (m_NoteState.wNoteSaveStatus == NOERROR)
            m_NoteState.wNoteSaveStatus = status;
    }
}

// Deletes by note id in the database, not through the open note, and does not look at
// bKeepNoteAsIs: that flag stops saving, not deletion.
STATUS CVH_NS_ScanSession::DeleteNote() {
    STATUS status = NSFNoteDelete(m_hDb, m_NoteID, 0);
    if (status != NOERROR)
        vhTraceStatus(CVH_NS_SCANSESSION, status);
    return status;
}

// The copy has to be taken while the note still exists, and is stored after the deletion so that
// it can take over the place. The caller gets the deletion's status; a failed copy or store is
// only traced.
STATUS CVH_NS_ScanSession::ReplacePublishedNote() {
    NOTEHANDLE hCopy = NULLHANDLE;
    STATUS wCopy =
        m_pNote != nullptr ? NSFNoteCopy(m_pNote->GetNoteHandle(), &hCopy) : STATUS(ERR_NOTE_NOT_OPEN);
    STATUS wResult = DeleteNote();
    if (wCopy != NOERROR) {
        vhTraceStatus(CVH_NS_SCANSESSION, wCopy);
        return wResult;
    }
    if (STATUS status = NSFNoteUpdate(hCopy, 0); status != NOERROR)
        vhTraceStatus(CVH_NS_SCANSESSION, status);
    NSFNoteClose(hCopy);
    return wResult;
}

// Only notes that a release is wanted, so calling it twice does no harm. ReleaseDueMail does the
// work later, after anything the action still adds to the note, such as the alert attachment.
void CVH_NS_ScanSession::StampAndRelease() {
    m_NoteState.bReleaseDue = 1;
}

void CVH_NS_ScanSession::ReleaseDueMail() {
    if (!m_NoteState.bReleaseDue)
        return;
    // Cleared before the checks: a request that does not apply is dropped, and a second call does
    // nothing until StampAndRelease asks again.
    m_NoteState.bReleaseDue = 0;
    if (m_Job.ScanType != 4 || m_pNote == nullptr || m_pMailBox == nullptr || m_NoteState.bKeepNoteAsIs)
        return;
    NOTEHANDLE hNote = m_pNote->GetNoteHandle();
    // A failed stamp does not stop the release, but an exception from it skips the release. Either
    // way the error is traced and the save below still runs.
    try {
        if (STATUS status = m_pMailBox->StampNote(hNote, FALSE, FALSE); status != NOERROR)
            vhTraceStatus(CVH_NS_SCANSESSION, status);
        if (STATUS status = m_pMailBox->ReleaseScannedMail(hNote); status != NOERROR)
            vhTraceStatus(CVH_NS_SCANSESSION, status);
    } catch (const CVH_UT_Exception& e) {
        vhTraceStatus(CVH_NS_SCANSESSION, e.GetStatus());
    } catch (DWORD dwStatus) {
        vhTraceStatus(CVH_NS_SCANSESSION, static_cast<STATUS>(dwStatus));
    }
    SaveNote();
}

// A non-zero iUncleaned means something bad is left in the note; for the other four, non-zero
// means the check passed. The result is 0 or the status of a deletion. What was done goes into
// m_Statistics.dwAction: 1 kept after treatment, 2 deleted, 3 left as it was, 8 quarantine not
// available.
WORD CVH_NS_ScanSession::PrimaryAndSecondaryAction(int iUncleaned, int iFormulasPassed, int iScriptsPassed,
                                                   int iContentPassed, int iNoAttachmentBlocked) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::PrimaryAndSecondaryAction");
    m_NoteState.bActionStep = 1;
    if (m_Job.ScanType == 3) {
        SCAN_STATISTICS stats = m_Statistics;
        // False when no macro was found, so the condition below accepts a count of 0 on its own.
        // Found 3 and deleted 3 passes; found 3 and deleted 2 does not, and the note gets action
        // 3.
        BOOL bMacrosAllDeleted = stats.dwMacrosFound > 0 && stats.dwMacrosFound == stats.dwMacrosDeleted;
        if (!iUncleaned && iFormulasPassed && iScriptsPassed && iContentPassed && iNoAttachmentBlocked &&
            (stats.dwMacrosFound == 0 || bMacrosAllDeleted)) {
            CVH_NS_ScanData object(VH_OBJ_FILE);
            OSCurrentTIMEDATE(&object.m_tdScanTime);
            if (!m_Quarantine.bQuarantined) {
                if (STATUS status = QuarantineOneNote(object); status != NOERROR)
                    vhTraceStatus(CVH_NS_SCANSESSION, status);
                m_Statistics.dwAction = bMacrosAllDeleted ? 1 : 0;
            } else {
                m_Statistics.dwAction = 1;
            }
            // The items are only set in memory here; bSaveQuarantineCopy asks for the copy to be
            // written later.
            if (m_Quarantine.hQuarantineCopy != NULLHANDLE) {
                NSFItemSetText(m_Quarantine.hQuarantineCopy, "QN_PendingReleaseStatus", "1", 1);
                NSFItemSetText(m_Quarantine.hQuarantineCopy, "QN_RescanFlag", "0", 1);
                m_Quarantine.bSaveQuarantineCopy = 1;
            }
            SaveNote();
        } else {
            m_Statistics.dwAction = 3;
        }
        return 0;
    }

    switch (m_Course.wPrimaryAction) {
    case 0:
        StampAndRelease();
        m_Statistics.dwAction = 3;
        return 0;
    case 1:
        // The original may be deleted only while quarantine works, since otherwise no copy would
        // remain; the secondary action decides instead.
        if (QuarantineUnavailable())
            return SecondaryAction();
        m_Statistics.dwAction = 2;
        return DeleteNote();
    case 2:
        if (QuarantineUnavailable())
            return SecondaryAction();
        if (m_Job.ScanType == 4) {
            // The text is attached now and the release merely requested, so the save in
            // ReleaseDueMail takes the attachment along.
            if (m_NoteState.bMimeNote)
                AddAlertText();
            StampAndRelease();
        } else {
            SaveNote();
        }
        m_Statistics.dwAction = 1;
        return 0;
    case 3:
        // This action accepts a note only when nothing uncleaned is left in it; otherwise the
        // secondary action takes over.
        if (iUncleaned)
            return SecondaryAction();
        if (m_Job.ScanType == 4)
            StampAndRelease();
        else
            SaveNote();
        m_Statistics.dwAction = 1;
        return 0;
    default:
        return 0;
    }
}

// The last resort: it has no further action to fall back on, so where quarantine is not available
// it records 8 instead of deleting.
WORD CVH_NS_ScanSession::SecondaryAction() {
    switch (m_Course.wSecondaryAction) {
    case 0:
        StampAndRelease();
        m_Statistics.dwAction = 3;
        return 0;
    case 1:
        if (QuarantineUnavailable()) {
            m_Statistics.dwAction = 8;
            return 0;
        }
        m_Statistics.dwAction = 2;
        return DeleteNote();
    case 4: {
        // Primary action 3 is exempt from this check: a note that came here because it was left
        // uncleaned is still saved or released when quarantine is not available.
        if (QuarantineUnavailable() && m_Course.wPrimaryAction != 3) {
            SaveNote();
            m_Statistics.dwAction = 8;
            return 0;
        }
        WORD wResult = 0;
        if (m_Job.ScanType == 4) {
            if (m_NoteState.bMimeNote)
                AddAlertText();
            StampAndRelease();
        } else {
            // A published note is replaced: the old one goes, the cleaned one is stored in its place
            // under its UNID.  The copy carries the attachments' bytes, which go with the deletion.
            if (m_NoteState.bPublished)
                wResult = ReplacePublishedNote();
            else
                SaveNote();
        }
        m_Statistics.dwAction = 1;
        return wResult;
    }
    default:
        return 0;
    }
}

// Writes the alert text to a temporary file and attaches that as Alert.txt. The attachment reaches
// the database with the next save of the note, which the caller must see to.
void CVH_NS_ScanSession::AddAlertText() {
    if (m_pstrAlertText == nullptr || m_pstrAlertText->IsEmpty() || m_pNote == nullptr ||
        m_Paths.pstrScanDirectory == nullptr || m_NoteState.bKeepNoteAsIs)
        return;
    CVH_UT_String strPath =
        MakeTempFileName(*m_Paths.pstrScanDirectory, CVH_UT_String("vhx"), CVH_UT_String("tmp"));
    if (strPath.IsEmpty())
        return;
    FILE* pFile = WinRtFopen(strPath.GetNative(), "wb");
    if (pFile == nullptr) {
        DeleteFileA(strPath.GetNative());
        return;
    }
    CVH_UT_String strText(*m_pstrAlertText);
    const char* pszText = strText.GetNative();
    size_t uLength = pszText != nullptr ? std::strlen(pszText) : 0;
    BOOL bWritten = std::fwrite(pszText, 1, uLength, pFile) == uLength;
    // Buffered bytes may fail to reach the disk as late as fclose, so its result counts too. It
    // stands first in the condition so that the file is closed even after a short write.
    bWritten = std::fclose(pFile) == 0 && bWritten;
    if (bWritten) {
        if (STATUS status =
                NSFNoteAttachFile(m_pNote->GetNoteHandle(), "$FILE", 5, strPath.GetNative(), "Alert.txt", 0);
            status != NOERROR)
            vhTraceStatus(CVH_NS_SCANSESSION, status);
    }
    DeleteFileA(strPath.GetNative());
}

// Each "||" in the alert text ends a paragraph: "A||B" gives two, and "A||" gives A and an empty
// one. The records are appended to the note as Body items; saving is left to the caller.
STATUS CVH_NS_ScanSession::AddExtraBody() {
    if (m_pstrAlertText == nullptr || m_pstrAlertText->IsEmpty() || m_pNote == nullptr)
        return NOERROR;
    NOTEHANDLE hNote = m_pNote->GetNoteHandle();
    BodyBuffer buffer;
    buffer.StyleDefinition();
    std::string strText(CVH_UT_String(*m_pstrAlertText).GetNative());
    size_t uStart = 0;
    for (;;) {
        size_t uEnd = strText.find("||", uStart);
        CVH_UT_String strLine(
            strText.substr(uStart, uEnd == std::string::npos ? std::string::npos : uEnd - uStart).c_str());
        const char* pLine = strLine.GetLMBCS();
        WORD wLength = pLine != nullptr ? strLine.GetLMBCSLength() : 0;
        DWORD dwRecord =
            sizeof(CDPARAGRAPH) + sizeof(CDPABREFERENCE) + sizeof(CDTEXT) + wLength + wLength % 2;
        // Flushing comes before the line is added, so a paragraph's three records stay in one
        // item. With 63990 bytes held and 20 more needed, the sum 64010 is past the limit and the
        // buffer goes out first.
        if (buffer.Size() + dwRecord >= kBodyBufferSize && !buffer.Empty()) {
            if (STATUS status = AppendBody(hNote, buffer); status != NOERROR) {
                vhTrace(CVH_NS_SCANSESSION, DBG_ERROR,
                        "Error: Writing cleanup messages to the mail body. Data still left to write.\n");
                return status;
            }
            buffer.Clear();
        }
        buffer.Paragraph();
        buffer.StyleReference();
        buffer.Text(pLine != nullptr ? pLine : "", wLength);
        if (uEnd == std::string::npos)
            break;
        uStart = uEnd + 2;
    }
    // The loop adds at least one paragraph after any flush, so this last buffer is not empty.
    STATUS status = AppendBody(hNote, buffer);
    if (status != NOERROR)
        vhTrace(CVH_NS_SCANSESSION, DBG_ERROR,
                "Error: Writing cleanup messages to the mail body. Data still left to write.\n");
    return status;
}

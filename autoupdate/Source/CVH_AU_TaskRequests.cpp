// The requests on KVG$MQ_AU: pings answered at once, everything else posted to the job thread.  A
// request the task cannot take is refused with a console line; the task goes on.
#include <cstdio>
#include <cstring>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_JobRequest.h"
#include "autoupdate/Include/CVH_AU_Task.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProfileDoc.h"
#include "base/text/CVH_UT_String.h"
#include "codes/VH_Codes.h"

namespace {

inline constexpr WORD kDiagReplyPriority = 0xFFFF;

// Reads low byte first, one byte at a time, so the pointer needs no alignment: bytes 32 01 give
// 0x0132.
WORD GetWord(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

// The bytes are widened to DWORD before shifting; a top byte of 0x80 or more would otherwise be
// shifted into the sign of an int.
DWORD GetDword(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

} // namespace

WORD CVH_AU_Task::MessageLength() const {
    return m_Task.Queues() != nullptr ? m_Task.Queues()->GetMessageLength() : 0;
}

// The status is used twice, as a hexadecimal number and as the id of the text that ends the line.
// The longest detail, with four and eight digits, is 21 characters and fits the buffer.
void CVH_AU_Task::RefuseRequest(WORD wId, STATUS status) {
    char szDetail[48];
    std::snprintf(szDetail, sizeof szDetail, " 0x%X (0x%X) ", static_cast<unsigned>(wId),
                  static_cast<unsigned>(status));
    CVH_UT_String strLine = m_Task.Message(VHMSG_AU_PROGRAM_NAME);
    strLine += " ";
    strLine += m_Task.Message(VHMSG_AU_REQUEST_REFUSED);
    strLine += szDetail;
    strLine += m_Task.Message(status);
    Line(strLine);
}

// A wrong queue or a null message is a caller's error and throws, while an unknown id is only
// reported and still returns NOERROR, so that one bad request does not end the task.
STATUS CVH_AU_Task::OnRequest(WORD wQueueID, const BYTE* pMessage, WORD wLength) {
    if (wQueueID != 0 || pMessage == nullptr)
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
    const WORD wId = GetWord(pMessage);
    switch (wId) {
    case MSG_DIAG_PING:
        return ReplyDiagnosticsPing();
    case MSG_AU_PROFILE_AV:
        return QueueProfileUpdateJob(pMessage);
    case MSG_AU_PROFILE_SPAM:
        return QueueSpamProfileJob(pMessage);
    case MSG_AU_UPDATE_AV:
    case MSG_AU_UPDATE_SPAM:
        return QueueUpdateJob(wId, pMessage, wLength);
    default:
        RefuseRequest(wId, VHERR_AU_INVALID_ARGUMENT);
        return NOERROR;
    }
}

STATUS CVH_AU_Task::ReplyDiagnosticsPing() {
    CVH_UT_MessageQ queue(CVH_UT_String(AU_DIAG_QUEUE), 0);
    // Two words, low byte first as GetWord reads them: the reply's id, then the number of this
    // task.
    const BYTE reply[4] = {MSG_DIAG_REPLY & 0xFF, MSG_DIAG_REPLY >> 8, DIAG_TASK_UPDATE & 0xFF,
                           DIAG_TASK_UPDATE >> 8};
    queue.MQSendStructMsg(reply, sizeof reply, kDiagReplyPriority);
    return NOERROR;
}

// Jobs without a note pass 0, and a null text pointer leaves that field of the job as constructed.
// The texts are copied into the job, so the caller's strings need not outlive the call.
STATUS CVH_AU_Task::QueueJob(WORD wKind, WORD wPlatform, NOTEID NoteID, const CVH_UT_String* pstrVersion,
                             const CVH_UT_String* pstrFile) {
    AU_JOB job;
    job.wKind = wKind;
    job.wPlatform = wPlatform;
    job.NoteID = NoteID;
    if (pstrVersion != nullptr)
        job.strVersion = *pstrVersion;
    if (pstrFile != nullptr)
        job.strFile = *pstrFile;
    AU_QueueJob(m_pThreadMgr.get(), job, m_Timings.dwPostRetryMs, &m_dwStop);
    return NOERROR;
}

// 0x132 carries the note id at offset 2, in messages of 6 or 8 bytes.
STATUS CVH_AU_Task::QueueUpdateJob(WORD wId, const BYTE* pMessage, WORD wLength) {
    // The spam update reads nothing beyond its id, so it branches off before the length check.
    if (wId == MSG_AU_UPDATE_SPAM)
        return QueueJob(AU_JOB_SPAM_UPDATE, 0, 0, nullptr, nullptr);
    // A shorter one would give a note id cut at its end, naming another document.
    if (wLength < 2 + sizeof(DWORD)) {
        // The least length is 2 + 4 = 6 bytes; one of 5 is refused here.
        RefuseRequest(wId, VHERR_AU_SHORT_REQUEST);
        return NOERROR;
    }
    const NOTEID NoteID = GetDword(pMessage + 2);
    // Jobs without a note are queued with id 0, so an update request must not carry it.
    if (NoteID == 0) {
        RefuseRequest(wId, VHERR_AU_INVALID_ARGUMENT);
        return NOERROR;
    }
    return QueueJob(AU_JOB_UPDATE, 0, NoteID, nullptr, nullptr);
}

STATUS CVH_AU_Task::QueueProfileUpdateJob(const BYTE* pMessage) {
    double dAction = 0;
    NOTEID NoteID = 0;
    // When the read fails the status is returned and the profile is left uncleared.
    const STATUS status = m_pProfiles->ReadActionAndNid(pMessage, &dAction, &NoteID);
    if (status != NOERROR)
        return status;
    // The fraction is cut off, so 1.9 counts as action 1. An action other than 1, 2 or 3 gives
    // kind 0, which stands for no job.
    const int iAction = static_cast<int>(dAction);
    const WORD wKind = iAction == 1   ? AU_JOB_PROFILE_UPDATE
                       : iAction == 3 ? AU_JOB_PROFILE_TRANSFER_ONLY
                       : iAction == 2 ? AU_JOB_INSTALL_STORED_PACKAGE
                                      : 0;
    if (wKind == 0)
        RefuseRequest(MSG_AU_PROFILE_AV, VHERR_AU_INVALID_ARGUMENT);
    else
        QueueJob(wKind, 0, NoteID, nullptr, nullptr);
    // Cleared also when refused, so that the profile is not taken again.
    m_pProfiles->ClearActionAndNid(pMessage);
    return NOERROR;
}

STATUS CVH_AU_Task::QueueSpamProfileJob(const BYTE* pMessage) {
    double dRequester = 0;
    double dRequests = 0;
    UNID unid{};
    const STATUS status = m_pProfiles->ReadRequester(pMessage, &dRequester, &dRequests, &unid);
    if (status != NOERROR)
        return status;
    // Both numbers must be 2 after their fractions are cut; any other pair is refused, and its
    // note is deleted as well.
    const bool bUpdate = static_cast<int>(dRequester) == 2 && static_cast<int>(dRequests) == 2;
    if (!bUpdate) {
        RefuseRequest(MSG_AU_PROFILE_SPAM, VHERR_AU_INVALID_ARGUMENT);
        m_pProfiles->DeleteSpamProfileNote(pMessage);
        return NOERROR;
    }
    // The block is built while the note still exists but posted after the deletion, so the job
    // thread cannot receive this job before the note has been dealt with.
    const MEMHANDLE hBlock = AU_BuildJobRequest(AU_JOB{AU_JOB_PROFILE_SPAM_UPDATE, 0, 0, {}, {}});
    m_pProfiles->DeleteSpamProfileNote(pMessage);
    AU_PostJobRequest(m_pThreadMgr.get(), hBlock, m_Timings.dwPostRetryMs, &m_dwStop);
    return NOERROR;
}

// The anti-spam probe: search, then each collected document in note-id order.
#include "CVH_RP_SpamProbe.h"

#include "CVH_RP_Alvend.h"
#include "CVH_RP_HomeCounters.h"
#include "CVH_RP_LogSearch.h"
#include "CVH_RP_SpamEvent.h"
#include "base/store/CVH_UT_Note.h"
#include "codes/VH_Codes.h"

CVH_RP_SpamProbe::CVH_RP_SpamProbe(CVH_RP_SpamProbeContext context) : m_Context(std::move(context)) {}

CVH_RP_SpamProbe::~CVH_RP_SpamProbe() = default;

CVH_RP_Alvend* CVH_RP_SpamProbe::Sender() {
    if (!m_pSender) {
        m_pSender = std::make_unique<CVH_RP_Alvend>();
        // An unbound sender is not kept: the library may be there for the next record.
        if (m_pSender->LoadFromAntiSpamEngine() != NOERROR) {
            m_pSender.reset();
            return nullptr;
        }
    }
    return m_pSender.get();
}

int CVH_RP_SpamProbe::SendEvents() {
    CVH_RP_Alvend* pSender = Sender();
    if (!pSender)
        return 1;
    const int iResult = SendSpamRecordEvent(pSender, m_Fields.SpamRecord());
    // The counters go out whatever became of the spam event.
    if (m_Context.hConfigDb != NULLHANDLE) {
        const CVH_RP_CounterSends sends =
            SendHomeCounterEvents(pSender, m_Context.hConfigDb, m_Fields.ActionLetter(), m_Context.strIdName);
        if (sends.consoleStatus != NOERROR && m_Context.consoleStatus)
            m_Context.consoleStatus(sends.consoleStatus);
    }
    return iResult;
}

STATUS CVH_RP_SpamProbe::Probe(WORD wBatchSize, const BOOL* pbStop, DWORD* pdwReported) {
    *pdwReported = 0;
    std::vector<NOTEID> ids;
    STATUS status = CollectUnprocessed(m_Context.hLogDb, 2, m_Context.strServer, wBatchSize, pbStop, &ids);
    if (status != NOERROR)
        return status;
    for (NOTEID id : ids) {
        if (pbStop && *pbStop)
            return VHERR_RP_STOPPING;
        const std::optional<bool> managed = m_Context.isManaged ? m_Context.isManaged() : std::nullopt;
        if (!managed)
            return NOERROR; // cannot tell: every record waits until the server can be asked
        CVH_UT_Note note;
        if ((status = note.Open(m_Context.hLogDb, id, 0)) != NOERROR)
            return status; // the rest waits for the next probe
        if (m_Fields.Extract(note) == NOERROR) {
            BOOL bSent = TRUE;
            if (NotifySpamRecord(
                    note, *managed, [this] { return SendEvents(); }, &bSent) == NOERROR &&
                bSent)
                ++*pdwReported;
            if (*managed) {
                if (auto line = m_Health.Record(bSent != FALSE); line && m_Context.consoleLine)
                    m_Context.consoleLine(*line);
            }
        }
        m_Fields.Clear();
    }
    return NOERROR;
}

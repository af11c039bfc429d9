// One anti-spam probe: this server's unprocessed anti-spam log documents, up to a batch, each read,
// reported to the management console when the server is managed, and marked reported.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include "notesrt/nsfdata.h"
#include "CVH_RP_Notify.h"
#include "CVH_RP_RecordFields.h"
#include "base/text/CVH_UT_String.h"

class CVH_RP_Alvend;

struct CVH_RP_SpamProbeContext {
    DBHANDLE hLogDb = NULLHANDLE;    // the anti-spam log database
    DBHANDLE hConfigDb = NULLHANDLE; // the anti-spam configuration database (Home), NULLHANDLE: none
    CVH_UT_String strServer;         // compared with LG_ServerName
    CVH_UT_String strIdName;         // compared with the Home document's ManagingServer
    // Whether the server is managed; nullopt while that cannot be asked (no configuration client).
    std::function<std::optional<bool>()> isManaged;
    std::function<void(const std::string&)> consoleLine;
    // A status whose text goes to the console (the Home document could not be read).
    std::function<void(STATUS)> consoleStatus;
};

class CVH_RP_SpamProbe {
  public:
    explicit CVH_RP_SpamProbe(CVH_RP_SpamProbeContext context);
    ~CVH_RP_SpamProbe();

    // 0 (also when the batch filled), VHERR_RP_STOPPING once *pbStop is set, or the first failure
    // of the search.  *pdwReported counts the documents marked reported.
    STATUS Probe(WORD wBatchSize, const BOOL* pbStop, DWORD* pdwReported);

  private:
    // The record's events: 4650, then the counters; the 4650 send's result.
    int SendEvents();
    CVH_RP_Alvend* Sender();

    CVH_RP_SpamProbeContext m_Context;
    CVH_RP_RecordFields m_Fields{2};
    std::unique_ptr<CVH_RP_Alvend> m_pSender;
    CVH_RP_SendHealth m_Health;
};

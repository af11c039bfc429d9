// The anti-spam reporter of the reporter task: at its own probe interval it takes this server's
// unprocessed anti-spam log documents and, on a server the management console manages, raises the
// management events of each; it has its own message texts, slot file and configuration client.
#pragma once
#include <memory>
#include <optional>
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_Interface;
class CVH_CM_SlotFile;
class CVH_RP_SpamProbe;
class CVH_UT_MsgString;

inline constexpr WORD RP_SPAM_PROBE_INTERVAL = 10;
inline constexpr WORD RP_SPAM_BATCH_SIZE = 500;

class CVH_RP_Reporting {
  public:
    // Product kind 1 asks the server-specific document whether the server is managed, 2 the
    // anti-spam server document.  Reads its notes.ini settings and logs on to the manager.
    explicit CVH_RP_Reporting(WORD wProduct);
    virtual ~CVH_RP_Reporting();
    CVH_RP_Reporting(const CVH_RP_Reporting&) = delete;
    CVH_RP_Reporting& operator=(const CVH_RP_Reporting&) = delete;

    // Usable only with its message texts.
    BOOL IsValid() const { return m_bValid; }

    // One anti-spam batch: 0, VHERR_RP_STOPPING once stopped, or the first failure.
    STATUS CheckForWorkToDo();

    // Whether the server is managed; nullopt while it cannot be asked (no configuration client; the
    // next probe logs on again).
    std::optional<bool> IsStvManaged();

    const WORD* ProbeInterval() const { return &m_wProbeInterval; }
    WORD BatchSize() const { return m_wBatchSize; }
    void RequestStop() { m_bStop = TRUE; }
    // The documents marked reported by the last batch.
    DWORD LastReported() const { return m_dwLastReported; }

  private:
    BOOL Logon();
    DBHANDLE ConfigDb();
    void StatusLine(STATUS status) const;

    WORD m_wProduct;
    BOOL m_bValid = FALSE;
    BOOL m_bStop = FALSE;
    WORD m_wProbeInterval = RP_SPAM_PROBE_INTERVAL;
    WORD m_wBatchSize = RP_SPAM_BATCH_SIZE;
    DWORD m_dwLastReported = 0;
    std::unique_ptr<CVH_UT_MsgString> m_pMessages;
    std::unique_ptr<CVH_CM_SlotFile> m_pSlotFile;
    std::unique_ptr<CVH_CM_Interface> m_pClient;
    CVH_UT_String m_strServer;
    CVH_UT_String m_strIdName;
    DBHANDLE m_hLogDb = NULLHANDLE;
    DBHANDLE m_hConfigDb = NULLHANDLE;
    BOOL m_bConfigDbTried = FALSE;
    std::unique_ptr<CVH_RP_SpamProbe> m_pProbe;
};

// The client side of the configuration request protocol: one entry of the slot file, through which
// a task asks the configuration manager for configuration documents.
#pragma once
#include <atomic>
#include <memory>
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "CVH_CM_Block.h"
#include "CVH_CM_Config.h"
#include "CVH_CM_SlotFile.h"
#include "CVH_CM_SlotMark.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/text/CVH_UT_String.h"
#include "base/diag/CVH_UT_SettingsTable.h"

inline constexpr const char* TALVEX_CMCONFIG_TIMEOUT = TxSettingName(TxSetting::CMCONFIG_TIMEOUT);
inline constexpr DWORD CM_DEFAULT_TIMEOUT = 30; // seconds
inline constexpr DWORD CM_POLL_MS = 3;          // one turn of a wait, with "SL" released
inline constexpr DWORD CM_MIN_MUTEX_WAIT = 10000;

// The documents a scan configuration bans: a count, then that many documents.
#pragma pack(push, 1)
struct CM_CONFIG_LIST {
    WORD wCount;
    CVH_CM_Config* pConfigs[1];
};
#pragma pack(pop)

class CVH_CM_Interface {
  public:
    // Throws VHERR_MISSING_ARGUMENT (a bare DWORD) for a missing file or view, VHERR_CMD_WORD_ALLOC
    // (0x3303) when the mutex object cannot be had.
    explicit CVH_CM_Interface(CVH_CM_SlotFile* lpSMF);
    CVH_CM_Interface(const CVH_CM_Interface&) = delete;
    CVH_CM_Interface& operator=(const CVH_CM_Interface&) = delete;

    // The logon and the task status table.
    virtual STATUS Logon(WORD wProgID);
    virtual STATUS GetConfigByNoteID(NOTEID NoteID, CVH_CM_Config* pConfig, WORD wKind);
    virtual STATUS GetConfigByDbPath(const CVH_UT_String& strPath, CVH_CM_Config* pConfig);
    virtual ~CVH_CM_Interface();

    void Logoff();
    void SetTaskStatus(WORD wStatus);
    WORD GetTaskStatus(WORD wSlot);

    STATUS GetServerSpecificConfig(CVH_CM_Config* pConfig);
    STATUS GetAlertConfig(const CVH_UT_String& strKey, CVH_CM_Config* pConfig);
    STATUS GetConfigByUNID(const UNID* pUNID, CVH_CM_Config* pConfig);
    STATUS GetServerDocConfig(CVH_CM_Config* pConfig);
    STATUS GetBanContentConfigs(CVH_CM_Config& rScanConfig, CM_CONFIG_LIST** ppList);
    static void FreeConfigList(CM_CONFIG_LIST** ppList);

    WORD GetProgID() const { return m_wProgID; }
    DWORD GetTimeout() const { return m_dwTimeout; }
    // Tests shorten the waits; seconds, at least 1.
    void SetTimeout(DWORD dwSeconds) { m_dwTimeout = dwSeconds == 0 ? 1 : dwSeconds; }
    // The turns (one sleep each, "SL" released) that this client's waits have taken so far.
    DWORD GetPollRounds() const { return m_dwPollRounds.load(std::memory_order_relaxed); }
    // Whether the manager is ready, or becomes so within the logon's checks (TALVEX_CMLOGON_TIMEOUT):
    // until then the task status table is not yet the manager's own.
    BOOL WaitUntilReady() const;

    // The alert key of a key text: leading white space skipped, decimal digits up to the first other
    // character, 0 without digits.
    static DWORD AlertKey(const CVH_UT_String& strKey);
    // A UNID from its 32 hexadecimal digits; FALSE for any other text.
    static BOOL UNIDFromText(const CVH_UT_String& strText, UNID* pUNID);

  protected:
    // Throws VHERR_OBJECT_STATE (a bare DWORD) while not logged on.
    void CheckLoggedOn() const;
    // The ready byte alone, as the logon waits for it.
    BOOL IsReady() const;
    // The ready byte, and the manager that raised it still lives: one that was killed never clears
    // the byte, and its clients must not wait for answers it will never give.
    BOOL IsServing();
    // One request answered with a block or a status: the parameters are copied into the entry.
    STATUS Request(WORD wCode, const void* pParams, DWORD dwParamSize, CVH_CM_Config* pConfig,
                   BOOL* pbQueued = nullptr);
    // A request without a reply; the block passes to the manager once the request is queued.
    STATUS Post(WORD wCode, MEMHANDLE hBlock);
    // The same with parameters of their own (at most the parameter area).
    STATUS PostParams(WORD wCode, const void* pParams, DWORD dwParamSize);
    // With "SL" held.
    void QueueRequest();
    // One turn of a wait: "SL" released for a sleep, then taken again.
    void PollTurn();
    STATUS WaitSlotFree();
    STATUS WaitForReply(WORD wCode1, WORD wCode2);
    void AbandonRequest();
    void DropStaleReply();
    // The logon's steps, with "SL" held.
    STATUS TakeFreeDynamicEntry(WORD* pwSlot);
    WORD ReclaimDeadEntries();
    void SettleLeftRequest();

    CVH_CM_SlotFile* m_lpSMF = nullptr;
    WORD m_wProgID = 0;
    ConfigSlotFile* m_lpHeader = nullptr;
    ConfigRequestSlot* m_lpSlot = nullptr;
    std::unique_ptr<CVH_UT_Mutex> m_lpCritSect;
    DWORD m_dwTimeout = CM_DEFAULT_TIMEOUT;
    std::atomic<DWORD> m_dwPollRounds{0}; // read by other threads
    // Held while logged on: the entry's owner lives.
    CVH_CM_SlotMark m_Mark;
    // The manager's, never taken here: probed to tell a live manager from a killed one.
    CVH_CM_RunningMark m_ManagerMark{CM_MARK_MANAGER};
};

// Handle of a new shareable block holding the text in UTF-16 with its terminator.
STATUS CM_AllocTextBlock(const CVH_UT_String& strText, MEMHANDLE* phBlock);

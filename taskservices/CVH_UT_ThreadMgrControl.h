// What a scanner task gives its thread-control thread: the task-wide values it pauses and resumes
// (engine, coordination block, flags) and the services of other modules it calls after an update.
#pragma once
#include <atomic>
#include "notesrt/global.h"
#include "base/diag/CVH_UT_SettingsTable.h"

class CVH_UT_AUCommunication;
class CVH_UT_Corvane;
class CVH_UT_MsgString;
class CVH_UT_String;

// Messages on the thread-control queues (MSG_THREAD_STOP ends the thread).
inline constexpr WORD MSG_TM_PAUSE_AV = 0x32;
inline constexpr WORD MSG_TM_RESUME_AV = 0x33;
inline constexpr WORD MSG_TM_PAUSE_SPAM = 0x34;
inline constexpr WORD MSG_TM_RESUME_SPAM = 0x35;
// Replies of the on-access scanner; the on-demand scanner answers each with the id one higher.
inline constexpr WORD MSG_TM_PAUSED_AV = 0x3C;
inline constexpr WORD MSG_TM_RESUMED_AV = 0x3E;
inline constexpr WORD MSG_TM_PAUSED_SPAM = 0x40;
inline constexpr WORD MSG_TM_RESUMED_SPAM = 0x42;
inline constexpr WORD THREADMGR_REPLY_PRIORITY = 0xFFFF;
inline constexpr const char THREADMGR_REPLY_QUEUE[] = "KVG$MQ_AU_TM";
// To the configuration manager: the anti-spam engine files have changed.
inline constexpr WORD MSG_CM_ANTISPAM_CHANGED = 0x82;
inline constexpr const char THREADMGR_CM_QUEUE[] = "KVG$MQ_CM";

// The control thread's states of its two sides.
inline constexpr WORD THREADMGR_AV_RESUMED = 1;
inline constexpr WORD THREADMGR_AV_PAUSED = 2;
inline constexpr WORD THREADMGR_AS_RESUMED = 3;
inline constexpr WORD THREADMGR_AS_PAUSED = 4;

// The control thread's status word.
inline constexpr STATUS THREADMGR_CONTROL_SERVING = 0;
inline constexpr STATUS THREADMGR_CONTROL_STARTING = 1;
inline constexpr STATUS THREADMGR_CONTROL_FAILED = 2;

#define VH_ANTISPAM_PATH_VAR TxSettingName(TxSetting::ZBX_ENGINE_PATH)

#pragma pack(push, 1)
// A reply on KVG$MQ_AU_TM.
struct THREADMGR_REPLY {
    WORD wMsgId;
    WORD wResult; // 1 done, 0 failed
};
static_assert(sizeof(THREADMGR_REPLY) == 4);
#pragma pack(pop)

// The services of other modules the control thread calls; the task provides them.
class CVH_UT_ControlServices {
  public:
    virtual ~CVH_UT_ControlServices() = default;
    // The engine settings check after a reload, with the server's common name (result not examined).
    virtual STATUS UpdateExtensionChoices(CVH_UT_Corvane* pEngine, const CVH_UT_String& strServer) = 0;
    // Logs on to the configuration manager as program 7 and asks it to record the installed
    // engine's versions.
    virtual STATUS ReportVersions(CVH_UT_MsgString* pMessages) = 0;
    // Creates the task's anti-spam engine from the engine directory (backslashes) and hands it the
    // server's anti-spam settings; on success the two version texts it reports.  On failure no
    // engine is left.
    virtual STATUS CreateAntiSpamEngine(CVH_UT_MsgString* pMessages, const CVH_UT_String& strEnginePath,
                                        CVH_UT_String* pstrEngineVersion,
                                        CVH_UT_String* pstrRulesVersion) = 0;
    // Deletes the task's anti-spam engine; nothing when there is none.
    virtual void DeleteAntiSpamEngine() = 0;
};

// The task's values; they outlive the manager's threads.
struct THREADMGR_CONTROL_VALUES {
    CVH_UT_Corvane* pEngine = nullptr;           // the task's anti-virus engine
    CVH_UT_AUCommunication* pAUComm = nullptr;   // the task's handle of the coordination block
    CVH_UT_ControlServices* pServices = nullptr; // null: no version records, checks or anti-spam engine
    // While set, the task hands no parked work to the workers.
    std::atomic<DWORD> bPausedForUpdate{FALSE};
    std::atomic<STATUS> wStatus{THREADMGR_CONTROL_STARTING};
};

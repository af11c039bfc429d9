// The Notes work of the anti-virus plug-in for one kind of configuration document and one request:
// properties read from the server's document, policies written into it, content rules, tasks.
#pragma once
#include "consoleplugins/frame/StvTypes.h"
#include "consoleplugins/vhsvagnt/SvTables.h"
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

#include <functional>
#include <string>
#include <vector>

class StvDebugLog;

// The plug-in's own software id, passed to every callback.
inline constexpr char kSvSoftwareId[] = "VHDOMINO5300";
inline constexpr char kSvProductVersion[] = "5.3.1344.0";

// Texts of the plug-in's string table (1: the database list, 2: the configuration name).
using SvStringSource = std::function<std::string(unsigned id)>;

class CVH_SV_Config {
  public:
    CVH_SV_Config(int kind, StvDebugLog* log, SvStringSource strings = {});
    ~CVH_SV_Config();
    CVH_SV_Config(const CVH_SV_Config&) = delete;
    CVH_SV_Config& operator=(const CVH_SV_Config&) = delete;

    // 1 when ready, 0 when the server's name cannot be read, else the database open's status.
    STATUS Initialise(const std::string& softwareId, const std::string& taskId, GetPolicyValueCallback policy,
                      GetTaskValueCallback task);
    STATUS GetSettings(SetPropertyCallback callback);
    STATUS EnforceSettings(GetPolicyValueCallback callback);
    STATUS EnforceContentRules(GetPolicyValueCallback policy, GetTaskValueCallback task);
    STATUS EnforceEmailAlertSettings(GetPolicyValueCallback policy);
    STATUS EnforceTask(DWORD* cookie);

    bool IsManaged() const { return m_bManaged; }
    const std::string& CommonName() const { return m_strCommonName; }
    void SetBannedConversion(bool on) { m_bConvertBanned = on; }

  private:
    STATUS NotetoINI(NOTEHANDLE hNote, SetPropertyCallback callback);
    STATUS INItoNote(NOTEHANDLE hNote, const SvTable& table);
    // Fetches one value with the task callback when there is one, else the policy callback.
    bool Fetch(const std::string& section, const std::string& name, void* buffer, DWORD type, DWORD* size,
               const std::string& softwareId = kSvSoftwareId);
    bool FetchText(const std::string& section, const std::string& name, std::string* value);
    STATUS ProcessBannedContent(NOTEHANDLE hNote, const std::string& value);
    STATUS FindInView(const char* view, const std::string& key, NOTEID* noteId);
    STATUS OpenOrCreate(NOTEHANDLE* hNote);
    STATUS CreateManagedConfigNote(NOTEHANDLE* hNote);
    STATUS RetireUnmanagedConfigDocs();
    void AddServerProperties(SetPropertyCallback callback);
    void Notify(WORD message, NOTEID noteId);
    std::string String(unsigned id);
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int m_nKind;
    StvDebugLog* m_pLog;
    SvStringSource m_Strings;
    std::string m_strSoftwareId;
    std::string m_strTaskId;
    GetPolicyValueCallback m_pPolicy = nullptr;
    GetTaskValueCallback m_pTask = nullptr;
    std::string m_strFullName;
    std::string m_strCommonName;
    DBHANDLE m_hDb = NULLHANDLE;
    SvTable m_Table;
    bool m_bConvertBanned = true;
    bool m_bManaged = false;
    std::string m_strEngineVersion;
    std::string m_strDatVersion;
    bool m_bHaveExtraDat = false;
    std::string m_strExtraDat;
};

// The worker-side entry points: every kind in its order, results only traced.
void SvGetProperties(const StvRequest& request, StvDebugLog* log, const SvStringSource& strings);
void SvEnforcePolices(const StvRequest& request, StvDebugLog* log, const SvStringSource& strings);
void SvEnforceTask(const StvRequest& request, StvDebugLog* log, const SvStringSource& strings);

// Messages to the tasks' queues: {16-bit id, 32-bit note id, 2 unread bytes}.
#define MSG_CM_CONFIG_DELETED 0x29
#define MSG_CM_CONFIG_UPDATED 0x2A
#define MSG_OD_SCAN 0x128
#define MSG_AU_UPDATE_AV 0x132
STATUS SvSendRequest(const char* queue, WORD message, NOTEID noteId);

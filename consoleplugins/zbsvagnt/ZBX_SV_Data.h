// The Notes work of the anti-spam console plug-in: the local server's document and rules of the
// anti-spam configuration database read for the console, policies and update tasks written into
// them, and the action profiles that tell the anti-spam tasks to act.
#pragma once
#include "consoleplugins/frame/StvTypes.h"
#include "consoleplugins/zbsvagnt/ZbTables.h"
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

#include <functional>
#include <string>
#include <vector>

class StvDebugLog;

inline constexpr char kZbSoftwareId[] = "ZB21DWN00000";
// The answer of every request while the server is not running.
inline constexpr STATUS kZbNotRunning = 0x3351;

// Whether a process of this name (case ignored) runs on the instance.
using ZbProcessCheck = std::function<bool(const char* name)>;
bool ZbIsProcessRunning(const char* name);

class ZBX_SV_Data {
  public:
    explicit ZBX_SV_Data(StvDebugLog* log, ZbProcessCheck running = ZbIsProcessRunning);
    ~ZBX_SV_Data();
    ZBX_SV_Data(const ZBX_SV_Data&) = delete;
    ZBX_SV_Data& operator=(const ZBX_SV_Data&) = delete;

    STATUS Initialise();
    STATUS Terminate();
    STATUS SetServerProperties(SetPropertyCallback callback);
    STATUS GetServerPolicy(GetPolicyValueCallback callback);
    STATUS GetTaskOptions(GetTaskValueCallback callback, const std::string& taskId);

    const std::string& ServerName() const { return server_; }

  private:
    enum class Kind { Properties, Policy, Task };
    STATUS OpenDatabase();
    STATUS CloseDatabase();
    STATUS EnumerateServerNotes();
    void ProcessNote(NOTEID id);
    bool WriteFieldToINI(NOTEHANDLE note, const std::string& form, const ZbField& field);
    bool WriteINIToField(NOTEHANDLE note, const std::string& section, const ZbField& field);
    void SetRule(NOTEHANDLE note, const std::string& form);
    bool GetRule(NOTEHANDLE note, const std::string& form);
    bool CheckRuleVers(NOTEHANDLE note);
    std::string NoteUnid(NOTEID id);
    STATUS CreateActionProfile(ZbAction action);
    bool Fetch(const std::string& section, const std::string& name, std::string* value);
    bool GetServerName();
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    StvDebugLog* log_;
    ZbProcessCheck running_;
    Kind kind_ = Kind::Properties;
    SetPropertyCallback setProperty_ = nullptr;
    GetPolicyValueCallback getPolicy_ = nullptr;
    GetTaskValueCallback getTask_ = nullptr;
    std::string taskId_;
    unsigned serverDocs_ = 0;
    unsigned long ruleNumber_ = 0;
    bool ruleSetEqual_ = false;
    std::string unid_;
    std::string server_;
    bool threadUp_ = false;
    DBHANDLE db_ = NULLHANDLE;
};

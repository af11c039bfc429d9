// Content rules, e-mail alerts and tasks of the console, and the worker-side entry points.
#include "consoleplugins/frame/StvDebugLog.h"
#include "consoleplugins/frame/StvWaits.h"
#include "consoleplugins/vhsvagnt/CVH_SV_Config.h"
#include "consoleplugins/vhsvagnt/SvValueText.h"

#include "base/store/CVH_UT_ViewFolder.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nstatus.h"
#include "notesrt/ostime.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <thread>

namespace {

// Writes console-delivered content rules and e-mail alerts into Notes documents, starts on-demand
// and auto-update tasks, and runs whole requests through three free functions. Each free function
// checks its request, builds a CVH_SV_Config for the kind concerned and calls a work method only
// when Initialise returned 1. Values arrive through Fetch, which uses the callbacks held in
// m_pPolicy and m_pTask, so the rule and alert methods store theirs before the first fetch.
// Documents are saved before the queue message carrying their note id goes out.
void TraceTo(StvDebugLog* log, const char* text) {
    if (log)
        log->Stamped("%s", text);
}

WORD AnswerOne(const char*, WORD, STATUS, void*) {
    return 1;
}

// The key of the rule or alert: none when it was not delivered or is the empty marker.
bool UsableKey(bool delivered, const std::string& value) {
    // The value is taken by reference, so a caller may pass FetchText(..., &key) and key in the
    // same call: the text is read only here, after both arguments have been evaluated in whichever
    // order.
    return delivered && !value.empty() && value != svvalue::kNull;
}

} // namespace

// A null task callback means policy mode, where managed rules missing from the delivered set are
// deleted; with a task callback rules are only added or updated. If the rule count is not
// delivered, no document is touched. A delivered count of 0 in policy mode is different: the rule
// loop does not run and every collected managed rule is deleted.
STATUS CVH_SV_Config::EnforceContentRules(GetPolicyValueCallback policy, GetTaskValueCallback task) {
    Trace("IN - CVH_SV_Config::EnforceContentRules");
    m_pPolicy = policy;
    m_pTask = task;
    int32_t count = 0;
    DWORD size = sizeof(count);
    if (!Fetch("ContentRuleSettings", "NumberContentRules", &count, 1, &size))
        return 0;
    CVH_UT_ViewFolder view;
    STATUS status = view.Open(m_hDb, CVH_UT_String("(ContentRules)"), 0);
    if (status != NOERROR)
        return status;
    const bool policyMode = task == nullptr;
    std::vector<NOTEID> managed;
    if (policyMode) {
        // The lambda below captures nothing, so the database handle and the result list reach it
        // through the context pointer.
        struct Collect {
            DBHANDLE db;
            std::vector<NOTEID>* ids;
        } collect{m_hDb, &managed};
        view.GetNextConfig(
            [](NOTEID noteId, void* context) -> STATUS {
                auto* c = static_cast<Collect*>(context);
                NOTEHANDLE note = NULLHANDLE;
                // A note that cannot be opened is passed over and stays out of the list, so it
                // cannot be deleted later.
                if (NSFNoteOpen(c->db, noteId, 0, &note) != NOERROR)
                    return NOERROR;
                char flag[8] = {0};
                NSFItemGetText(note, "STV_ManagedFlag", flag, sizeof(flag));
                if (std::strcmp(flag, "1") == 0)
                    c->ids->push_back(noteId);
                NSFNoteClose(note);
                return NOERROR;
            },
            &collect);
    }
    // Sections are numbered from 1: a count of 2 reads ContentRule1 and ContentRule2.
    for (int32_t n = 1; n <= count; ++n) {
        const std::string section = "ContentRule" + std::to_string(n);
        SvTable table = SvContentRuleTable(section);
        std::string key;
        if (!UsableKey(FetchText(section, "CR_Description", &key), key)) {
            // Another rule's key would overwrite that rule's document.
            Trace("CVH_SV_Config::EnforceContentRules - Rule %d has no key, skipped.", static_cast<int>(n));
            continue;
        }
        NOTEID noteId = 0;
        NOTEHANDLE note = NULLHANDLE;
        // The description is the lookup key. Success with note id 0 counts as not found, just like
        // ERR_NOT_FOUND, and leads to a new document; any other status ends the run.
        STATUS found = view.FindDoc(CVH_UT_String(key.c_str()), &noteId);
        if (found == NOERROR && noteId != 0) {
            status = NSFNoteOpen(m_hDb, noteId, 0, &note);
            // Whatever is still in the list after the loop is what the delivered rules did not
            // name.
            managed.erase(std::remove(managed.begin(), managed.end(), noteId), managed.end());
        } else if (found == NOERROR || found == ERR_NOT_FOUND) {
            status = NSFNoteCreate(m_hDb, &note);
            if (status == NOERROR)
                NSFItemSetText(note, "Form", "ContentRules", 12);
        } else {
            status = found;
        }
        // Returning here also skips the deletion loop, so a failed lookup, open or create cannot
        // lead to rules being removed on an incomplete comparison. Rules saved earlier in the loop
        // stay saved.
        if (status != NOERROR)
            return status;
        NSFItemDelete(note, "STV_ManagedFlag", 15);
        // Set in both modes, so a document written by a task is also collected by a later policy
        // run and goes if that policy does not name it.
        NSFItemSetText(note, "STV_ManagedFlag", "1", 1);
        INItoNote(note, table);
        status = NSFNoteUpdate(note, 0);
        if (status == NOERROR) {
            // The id is read after the update because a newly created note receives its id when it
            // is first saved.
            NSFNoteGetInfo(note, _NOTE_ID, &noteId);
            Notify(MSG_CM_CONFIG_UPDATED, noteId);
        }
        // Closed before the status is tested, so the handle is released on the failing path too.
        NSFNoteClose(note);
        if (status != NOERROR)
            return status;
    }
    // Console-managed rules the policy no longer holds; the manager hears of each.
    for (NOTEID noteId : managed) {
        // The message follows only a successful deletion. A failed one is passed over and does not
        // change the method's result.
        if (NSFNoteDelete(m_hDb, noteId, 0) == NOERROR)
            Notify(MSG_CM_CONFIG_DELETED, noteId);
    }
    Trace("OUT - CVH_SV_Config::EnforceContentRules");
    return NOERROR;
}

// Only existing alert documents are changed: an unknown key is traced and skipped, and nothing is
// created or deleted. One alert's failure does not stop the ones after it, unlike in
// EnforceContentRules.
STATUS CVH_SV_Config::EnforceEmailAlertSettings(GetPolicyValueCallback policy) {
    Trace("IN - CVH_SV_Config::EnforceEmailAlertSettings");
    m_pPolicy = policy;
    int32_t count = 0;
    DWORD size = sizeof(count);
    if (!Fetch("EmailAlertSettings", "NumberEmailSettings", &count, 1, &size))
        return 0;
    CVH_UT_ViewFolder view;
    STATUS status = view.Open(m_hDb, CVH_UT_String("(EmailAlerts)"), 0);
    if (status != NOERROR)
        return status;
    for (int32_t n = 1; n <= count; ++n) {
        const std::string section = "EmailAlert" + std::to_string(n);
        std::string key;
        if (!UsableKey(FetchText(section, "EA_Key", &key), key)) {
            Trace("CVH_SV_Config::EnforceEmailAlertSettings - Alert %d has no key, skipped.",
                  static_cast<int>(n));
            continue;
        }
        NOTEID noteId = 0;
        NOTEHANDLE note = NULLHANDLE;
        // The order of the tests matters: the note is opened only after the lookup gave a non-zero
        // id. When any test fails no handle is open, so the loop can continue without closing.
        if (view.FindDoc(CVH_UT_String(key.c_str()), &noteId) != NOERROR || noteId == 0 ||
            NSFNoteOpen(m_hDb, noteId, 0, &note) != NOERROR) {
            Trace("EnforceEmailAlertSettings - Key '%s%s' NOT found, continuing...", "EA_Key", key.c_str());
            continue;
        }
        INItoNote(note, SvEmailAlertTable(section));
        if (NSFNoteUpdate(note, 0) == NOERROR)
            Notify(MSG_CM_CONFIG_UPDATED, noteId);
        NSFNoteClose(note);
    }
    Trace("OUT - CVH_SV_Config::EnforceEmailAlertSettings");
    return NOERROR;
}

// Relies on Initialise having set the managed flag, the database and the task callback. An
// on-demand task creates a new document on each run, while an auto-update task changes an existing
// one; both then send the note id to the task's queue.
STATUS CVH_SV_Config::EnforceTask(DWORD* cookie) {
    (void)cookie;
    Trace("IN - CVH_SV_Config::EnforceTask()");
    if (!m_bManaged) {
        Trace("CVH_SV_Config::EnforceTask() - Doing nothing as Stv support is not enabled.");
        return NOERROR;
    }
    const StvWaits waits = CurrentStvWaits();
    STATUS status = NOERROR;
    if (m_nKind == kSvOnDemand) {
        Trace("CVH_SV_Config::EnforceTask() - Starting On-Demand task.");
        // Switched off for the content rules alone and back on before the status is tested, so an
        // early return leaves it on and the on-demand table further down is written with it on.
        m_bConvertBanned = false;
        status = EnforceContentRules(nullptr, m_pTask);
        m_bConvertBanned = true;
        if (status != NOERROR)
            return status;
        // A four-byte first try that also asks for the length. If it fails but size has changed,
        // size is taken as the length needed: 12 leads to a second fetch into a 13-byte buffer.
        char probe[4] = {0};
        DWORD size = sizeof(probe);
        std::string name;
        bool delivered = Fetch("Task", "TaskName", probe, 0, &size, m_strSoftwareId);
        // The upper bound limits the allocation and keeps a fetched name short enough for the
        // 16-bit length passed with ConfigName.
        if (!delivered && size != sizeof(probe) && size > 0 && size < 0x10000) {
            // The extra byte is not offered to the callback, as size excludes it, so it stays zero
            // and ends the text.
            std::vector<char> buffer(size + 1, 0);
            delivered = Fetch("Task", "TaskName", buffer.data(), 0, &size, m_strSoftwareId);
            if (delivered)
                name = buffer.data();
        } else if (delivered) {
            // A name of exactly four characters may fill the probe without a terminator, hence the
            // bounded length.
            name = std::string(probe, strnlen(probe, sizeof(probe)));
        }
        if (name.empty())
            name = String(2);
        NOTEHANDLE note = NULLHANDLE;
        status = NSFNoteCreate(m_hDb, &note);
        if (status != NOERROR)
            return status;
        NSFItemSetText(note, "Form", "ODSConfig", 9);
        NSFItemSetText(note, "ConfigName", name.c_str(), static_cast<WORD>(name.size()));
        NSFItemSetText(note, "OD_ConfigStatus", "0", 1);
        INItoNote(note, SvOnDemandTable());
        // Runs after the items are written, so the form's formulas work on the delivered values.
        NSFNoteComputeWithForm(note, NULLHANDLE, 0, AnswerOne, nullptr);
        status = NSFNoteUpdate(note, UPDATE_FORCE);
        NOTEID noteId = 0;
        // Must stand between the update, which gives the new note its id, and the close, which
        // ends the handle's use.
        NSFNoteGetInfo(note, _NOTE_ID, &noteId);
        NSFNoteClose(note);
        if (status != NOERROR)
            return status;
        // Blocks this thread for the settle time between saving the document and announcing it.
        std::this_thread::sleep_for(std::chrono::milliseconds(waits.settle));
        status = SvSendRequest("KVG$MQ_OD", MSG_OD_SCAN, noteId);
    } else if (m_nKind == kSvAutoUpdate) {
        Trace("CVH_SV_Config::EnforceTask() - Starting AutoUpdate task.");
        std::string type;
        std::string key;
        std::string section;
        if (FetchText("TASK", "TaskType", &type)) {
            // The type picks both the document and the section. For a server named Mail1,
            // AutoUpdate gives key Mail1D with AUDATSettings; another type gives Mail1E with
            // AUEngineSettings.
            bool dat = strcasecmp(type.c_str(), "AutoUpdate") == 0;
            key = m_strCommonName + (dat ? "D" : "E");
            section = dat ? "AUDATSettings" : "AUEngineSettings";
            Trace(dat ? "CVH_SV_Config::EnforceTask() - AutoUpdate task is a DAT update."
                      : "CVH_SV_Config::EnforceTask() - AutoUpdate task is an Engine update.");
        }
        NOTEID noteId = 0;
        status = FindInView("(AutoUpdate)", key, &noteId);
        if (status != NOERROR) {
            Trace("CVH_SV_Config::EnforceTask() - Failed to find autoupdate document.");
            return status;
        }
        NOTEHANDLE note = NULLHANDLE;
        status = NSFNoteOpen(m_hDb, noteId, 0, &note);
        if (status != NOERROR)
            return status;
        INItoNote(note, SvAutoUpdateTable(section));
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        // The old item is removed first, then the present time is stored under the same name; 12
        // is the length of that name.
        NSFItemDelete(note, "ScheduleTime", 12);
        status = NSFItemSetTime(note, "ScheduleTime", &now);
        if (status != NOERROR)
            Trace("CVH_SV_Config::EnforceTask() - Failed to set time for the note. Error - %d", status);
        // The save runs only if the time was set, and its status replaces the earlier one, so a
        // single test after the close covers both failures.
        if (status == NOERROR && (status = NSFNoteUpdate(note, 0)) != NOERROR)
            Trace("CVH_SV_Config::EnforceTask() - Failed to update the note. Error - %d", status);
        NSFNoteClose(note);
        if (status != NOERROR)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(waits.settle));
        status = SvSendRequest("KVG$MQ_AU", MSG_AU_UPDATE_AV, noteId);
    }
    Trace("OUT - CVH_SV_Config::EnforceTask()");
    return status;
}

void SvGetProperties(const StvRequest& request, StvDebugLog* log, const SvStringSource& strings) {
    if (request.softwareId.empty() || !request.setProperty) {
        TraceTo(log, "GetProperties - Invalid function parameters passed");
        return;
    }
    const struct {
        int kind;
        const char* done;
    } steps[] = {{kSvOnAccess, "GetProperties - Successfully retrieved OA properties..."},
                 {kSvOnDemand, "GetProperties - Successfully retrieved OD properties..."},
                 {kSvMailbox, "GetProperties - Successfully retrieved mailbox properties..."},
                 {kSvServer, "GetProperties - Successfully retrieved server properties..."}};
    // Each kind gets its own object, destroyed at the end of its pass, so one kind's failure does
    // not keep the next from running.
    for (const auto& step : steps) {
        CVH_SV_Config config(step.kind, log, strings);
        // Ready is 1 here, not NOERROR: 0 means the server's name could not be read.
        if (config.Initialise(request.softwareId, "", nullptr, nullptr) == 1)
            config.GetSettings(request.setProperty);
        TraceTo(log, step.done);
    }
}

// Runs content rules, alerts, on-access and mailbox in that order, with no task callback.
// On-demand and auto-update are absent because they are started through SvEnforceTask.
void SvEnforcePolices(const StvRequest& request, StvDebugLog* log, const SvStringSource& strings) {
    if (request.softwareId.empty() || !request.getPolicy) {
        TraceTo(log, "EnforcePolices - Invalid function parameters passed");
        return;
    }
    const struct {
        int kind;
        const char* done;
    } steps[] = {{kSvContentRule, "EnforcePolices() - Enforced policy for content rules."},
                 {kSvEmailAlert, "EnforcePolices() - Enforced policy for email alerts."},
                 {kSvOnAccess, "EnforcePolices() - Enforced OA policy."},
                 {kSvMailbox, "EnforcePolices() - Enforced mailbox policy."}};
    for (const auto& step : steps) {
        CVH_SV_Config config(step.kind, log, strings);
        if (config.Initialise(request.softwareId, "", request.getPolicy, nullptr) == 1)
            config.EnforceSettings(request.getPolicy);
        TraceTo(log, step.done);
    }
}

// The cookie is zeroed once the parameters pass the check, so it holds 0 even if the task type
// cannot be read or is unknown.
void SvEnforceTask(const StvRequest& request, StvDebugLog* log, const SvStringSource& strings) {
    if (request.softwareId.empty() || request.taskId.empty() || !request.getTask || !request.cookie) {
        TraceTo(log, "EnforceTask - Invalid function parameters passed");
        return;
    }
    *request.cookie = 0;
    char type[4096] = {0};
    DWORD size = sizeof(type);
    if (!request.getTask(kSvSoftwareId, request.taskId.c_str(), "TASK", "TaskType", type, 0, &size)) {
        TraceTo(log, "EnforceTask - Failed to retrieve task type...");
        return;
    }
    // Ends the text even if the callback filled all 4096 bytes, since the comparisons below need a
    // terminator.
    type[sizeof(type) - 1] = 0;
    int kind = -1;
    // Both spellings map to one kind; EnforceTask fetches the type again to tell them apart.
    if (strcasecmp(type, "AutoUpdate") == 0 || strcasecmp(type, "AutoUpdateE") == 0) {
        TraceTo(log, "EnforceTask - AutoUpdate task retrieved.");
        kind = kSvAutoUpdate;
    } else if (strcasecmp(type, "OnDemandScan") == 0) {
        TraceTo(log, "EnforceTask - OnDemand task retrieved.");
        kind = kSvOnDemand;
    }
    // An unknown task type ends quietly, before any configuration object is built.
    if (kind < 0)
        return;
    CVH_SV_Config config(kind, log, strings);
    if (config.Initialise(request.softwareId, request.taskId, nullptr, request.getTask) == 1)
        config.EnforceTask(request.cookie);
}

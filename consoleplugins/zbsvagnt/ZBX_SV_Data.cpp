// Reading and writing the anti-spam configuration of the local server for the console.
#include "consoleplugins/zbsvagnt/ZBX_SV_Data.h"

#include "base/store/CVH_UT_ProductSettings.h"
#include "consoleplugins/frame/StvDebugLog.h"
#include "consoleplugins/zbsvagnt/ZbNoteItems.h"
#include "consoleplugins/zbsvagnt/ZbValueText.h"
#include "notesrt/init.h"
#include "notesrt/kfm.h"
#include "notesrt/names.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osenv.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "winrt/tlhelp32.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr DWORD kValueBuffer = 32768;

// A name inside a formula's quotes.
std::string Quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The backslash keeps a quote in the name from ending the formula's string early. Upper
        // case is needed because the formula compares with @UpperCase of the item: srv"1 becomes
        // SRV\"1.
        if (c == '"' || c == '\\')
            out += '\\';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Gathers the ids of matching notes and nothing more; the notes are opened and saved after the
// search has ended. NOERROR lets the search go on.
STATUS CollectId(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
    if (match->SERetFlags & SE_FMATCH)
        static_cast<std::vector<NOTEID>*>(parameter)->push_back(match->ID.NoteID);
    return NOERROR;
}

} // namespace

// Compares whole executable names, ignoring case, over a snapshot of the processes. A snapshot
// that fails counts as not running.
bool ZbIsProcessRunning(const char* name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
        found = strcasecmp(entry.szExeFile, name) == 0;
    CloseHandle(snapshot);
    return found;
}

// A missing server name is traced but doesn't stop construction; server_ is then empty. The log
// may be null.
ZBX_SV_Data::ZBX_SV_Data(StvDebugLog* log, ZbProcessCheck running) : log_(log), running_(std::move(running)) {
    if (GetServerName())
        Trace("Domino server name = '%s'", server_.c_str());
    else
        Trace("Error: Unable to get Domino server name.");
}

ZBX_SV_Data::~ZBX_SV_Data() {
    CloseDatabase();
}

void ZBX_SV_Data::Trace(const char* format, ...) {
    if (!log_)
        return;
    char text[StvDebugLog::kEntryBuffer];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof(text), format, values);
    va_end(values);
    // Passed as an argument and not as the format: a '%' in a traced value would otherwise be read
    // as a format code.
    log_->Stamped("%s", text);
}

bool ZBX_SV_Data::GetServerName() {
    char idFile[261] = {0};
    // The server's own ID file is preferred; KeyFilename serves when that entry is missing or
    // empty.
    if (!OSGetEnvironmentString("ServerKeyFilename", idFile, sizeof(idFile) - 1) || !idFile[0])
        OSGetEnvironmentString("KeyFilename", idFile, sizeof(idFile) - 1);
    char name[MAXUSERNAME + 1] = {0};
    // Without a configured ID file the runtime's own (server.id, else the server's name) serves.
    STATUS status = idFile[0] ? SECKFMGetIDFileName(idFile, name) : SECKFMGetUserName(name);
    server_ = status == NOERROR ? name : "";
    return !server_.empty();
}

// The steps build on each other: a running server, then Notes for this thread, then the database.
// Without a process check to call, the server counts as not running.
STATUS ZBX_SV_Data::Initialise() {
    if (!running_ || !running_("nserver")) {
        Trace("Error: Domino server not running, Stv requests won't be processed.");
        return kZbNotRunning;
    }
    if (NotesInitThread() != NOERROR) {
        Trace("Error: Cannot create Domino thread.");
        return kZbNotRunning;
    }
    // Set before the open, so Terminate ends the thread's Notes setup even when the database can't
    // be opened.
    threadUp_ = true;
    return OpenDatabase();
}

// The database closes first, while the thread can still call Notes. Both steps check their state,
// so a second call does nothing.
STATUS ZBX_SV_Data::Terminate() {
    CloseDatabase();
    if (threadUp_)
        NotesTermThread();
    threadUp_ = false;
    return NOERROR;
}

STATUS ZBX_SV_Data::OpenDatabase() {
    if (db_)
        return NOERROR;
    CVH_UT_String path;
    if (!GetProductDbPath(VH_PRODUCT_ANTISPAM, VH_DB_CONFIG, &path, TRUE))
        return ERR_NOT_FOUND_FILE;
    std::string native = path.GetNative();
    STATUS status = NSFDbOpen(native.c_str(), &db_);
    if (status != NOERROR) {
        Trace("Error: Unable to open database '%s', status = %li", native.c_str(), static_cast<long>(status));
        // Other methods take a non-zero db_ as open, so a failed open has to leave it null.
        db_ = NULLHANDLE;
        return status;
    }
    Trace("Opened database '%s' on server '%s'", native.c_str(), server_.c_str());
    return NOERROR;
}

STATUS ZBX_SV_Data::CloseDatabase() {
    if (db_)
        NSFDbClose(db_);
    db_ = NULLHANDLE;
    return NOERROR;
}

// Sets the mode and one callback, clears the other two and goes through the notes. Fetch picks its
// source by which callback is set, so one left over from an earlier run must not remain.
STATUS ZBX_SV_Data::SetServerProperties(SetPropertyCallback callback) {
    kind_ = Kind::Properties;
    setProperty_ = callback;
    getPolicy_ = nullptr;
    getTask_ = nullptr;
    return EnumerateServerNotes();
}

STATUS ZBX_SV_Data::GetServerPolicy(GetPolicyValueCallback callback) {
    kind_ = Kind::Policy;
    setProperty_ = nullptr;
    getPolicy_ = callback;
    getTask_ = nullptr;
    return EnumerateServerNotes();
}

STATUS ZBX_SV_Data::GetTaskOptions(GetTaskValueCallback callback, const std::string& taskId) {
    kind_ = Kind::Task;
    setProperty_ = nullptr;
    getPolicy_ = nullptr;
    getTask_ = callback;
    taskId_ = taskId;
    return EnumerateServerNotes();
}

STATUS ZBX_SV_Data::EnumerateServerNotes() {
    // Reset so that a version match from an earlier run can't let this one read rules.
    ruleSetEqual_ = false;
    if (!db_)
        return ERR_NOT_FOUND_FILE;
    const std::string name = Quoted(server_);
    std::string formula = "SELECT (Form=\"ServerDoc\" & @UpperCase(ServerName)=\"" + name + "\")";
    // For server Srv1 the search takes server documents whose ServerName is SRV1 in upper case
    // and, except in a task run, the rules that apply to SRV1.
    if (kind_ != Kind::Task)
        formula += " | (Form=\"Rule\" & @UpperCase(RU_AppliesToServer)=\"" + name + "\")";
    Trace("Searching for notes, formula = '%s'", formula.c_str());
    FORMULAHANDLE compiled = NULLHANDLE;
    STATUS error = NOERROR;
    STATUS status = NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()),
                                      &compiled, nullptr, &error, nullptr, nullptr, nullptr, nullptr);
    std::vector<NOTEID> ids;
    if (status == NOERROR)
        status = NSFSearch(db_, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectId, &ids, nullptr);
    if (compiled)
        OSMemFree(compiled);
    serverDocs_ = 0;
    ruleNumber_ = 0;
    unid_.clear();
    Trace("About to process notes...");
    // Ascending ids give a repeatable order, which decides both the number a rule gets and which
    // of several server documents counts as the first.
    std::sort(ids.begin(), ids.end());
    if (status == NOERROR)
        for (NOTEID id : ids)
            ProcessNote(id);
    // unid_ is filled when a policy or task run handles a server document, so without one no
    // request is made. The requests come after the loop, when the changes to the notes have been
    // saved.
    if (status == NOERROR && unid_.size() == 32) {
        if (kind_ == Kind::Policy) {
            status = CreateActionProfile(ZbAction::ReloadAntiSpam);
            if (status == NOERROR)
                status = CreateActionProfile(ZbAction::ReloadRules);
        } else if (kind_ == Kind::Task) {
            status = CreateActionProfile(ZbAction::ReloadUpdate);
            if (status == NOERROR)
                status = CreateActionProfile(ZbAction::DoUpdate);
        }
    }
    Trace("Finished processing all notes, status = %li", static_cast<long>(status));
    if (status != NOERROR)
        Trace("Error: Failure enumerating notes, status = %li", static_cast<long>(status));
    // Failures of single notes are traced in ProcessNote and don't show in this status.
    return status;
}

// A property run reports the note to the console; policy and task runs write to it and save it. A
// note that can't be opened is skipped, and the others still get their turn.
void ZBX_SV_Data::ProcessNote(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db_, id, 0, &note) != NOERROR) {
        Trace("Error - could not open Note %08lX", static_cast<unsigned long>(id));
        return;
    }
    Trace("Note %08lX opened", static_cast<unsigned long>(id));
    std::string form = NSFItemIsPresent(note, "Form", 4) ? zbitems::Text(note, "Form") : "Dummy";
    const bool rule = strcasecmp(form.c_str(), "Rule") == 0;
    bool changed = false;
    STATUS status = NOERROR;
    if (kind_ == Kind::Properties) {
        if (rule)
            SetRule(note, form);
        else if (serverDocs_++ == 0) {
            // An item the document lacks isn't reported at all, rather than sent as empty.
            for (const auto* table : {&ZbAntiSpamTable(), &ZbRuleSetTable(), &ZbUpdateTable()})
                for (const ZbField& field : *table)
                    if (NSFItemIsPresent(note, field.name, static_cast<WORD>(strlen(field.name))))
                        WriteFieldToINI(note, form, field);
        } else
            Trace("Skipping duplicate 'ServerDoc' note.");
    } else {
        const bool policy = kind_ == Kind::Policy;
        // A duplicate server document is left as it is, unmarked too.
        if (rule) {
            changed = zbitems::SetText(note, "AS_StvManaged", "1", &status);
            // Rules are read back only after CheckRuleVers found the same rule set on both sides.
            // The managed mark above is set either way.
            if (policy && ruleSetEqual_)
                changed |= GetRule(note, form);
        } else if (serverDocs_++ == 0) {
            changed = zbitems::SetText(note, "AS_StvManaged", "1", &status);
            unid_ = NoteUnid(id);
            if (policy && NSFItemIsPresent(note, "SI_RuleSetVersion", 17))
                ruleSetEqual_ = CheckRuleVers(note);
            // Task values come from section "UpdateTask", not from one named after the form. The
            // |= calls WriteINIToField for every field, where || would stop at the first change.
            for (const ZbField& field : policy ? ZbAntiSpamTable() : ZbUpdateTable())
                changed |= WriteINIToField(note, policy ? form : "UpdateTask", field);
        } else
            Trace("Skipping duplicate 'ServerDoc' note.");
    }
    // A read leaves every note as it was; a write saves only what it changed.
    if (changed && (status = NSFNoteUpdate(note, 0)) != NOERROR)
        Trace("Error: Unable to save Note %08lX, status = %li", static_cast<unsigned long>(id),
              static_cast<long>(status));
    NSFNoteClose(note);
    Trace("Note %08lX closed", static_cast<unsigned long>(id));
}

// Goes by the type the item has in the note, not by field.type, and turns the value into text.
// False when the type isn't handled, a time can't be converted or the console refuses the value.
bool ZBX_SV_Data::WriteFieldToINI(NOTEHANDLE note, const std::string& form, const ZbField& field) {
    WORD type = 0;
    NSFItemInfo(note, field.name, static_cast<WORD>(strlen(field.name)), nullptr, &type, nullptr, nullptr);
    std::string value;
    bool known = true;
    if (type == TYPE_NUMBER) {
        double number = 0;
        NSFItemGetNumber(note, field.name, &number);
        value = zbvalue::NumberText(field.name, number);
        Trace("-> (N) Setting property '%s' to '%s'", field.name, value.c_str());
    } else if (type == TYPE_TIME) {
        TIMEDATE time{};
        char text[81] = {0};
        WORD length = 0;
        if (!NSFItemGetTime(note, field.name, &time) ||
            ConvertTIMEDATEToText(nullptr, nullptr, &time, text, 80, &length) != NOERROR)
            return false;
        // The conversion reports a length and doesn't end the text itself, so the length decides.
        value.assign(text, length);
        Trace("-> (TD) Setting property '%s' to '%s'", field.name, value.c_str());
    } else if (type == TYPE_TEXT) {
        value = zbitems::Text(note, field.name);
        if (zbvalue::IsPassword(field.name)) {
            // The console is shown that a secret is set, never the secret.
            value = value.empty() ? "" : zbvalue::kPasswordMask;
            Trace("-> (T) Setting property '%s'", field.name);
        } else
            Trace("-> (T) Setting property '%s' to '%s'", field.name, value.c_str());
    } else if (type == TYPE_TEXT_LIST) {
        value = zbvalue::ListText(zbitems::List(note, field.name));
        Trace("-> (TL) Setting property '%s' to '%s'", field.name, value.c_str());
    } else
        known = false;
    // An unknown type ends the test before the callback is reached. Type 0 goes with all values,
    // numbers included, and the size leaves out the terminator.
    if (!known || !setProperty_(kZbSoftwareId, form.c_str(), field.name, value.c_str(), 0,
                                static_cast<DWORD>(value.size()))) {
        Trace("Error: Failed to set property '%s'.", field.name);
        return false;
    }
    return true;
}

// Asks the task callback if one is set, else the policy callback, else fails. On failure *value
// keeps what it had.
bool ZBX_SV_Data::Fetch(const std::string& section, const std::string& name, std::string* value) {
    std::vector<char> buffer(kValueBuffer, 0);
    DWORD size = kValueBuffer;
    BOOL got =
        getTask_
            ? getTask_(kZbSoftwareId, taskId_.c_str(), section.c_str(), name.c_str(), buffer.data(), 0, &size)
        : getPolicy_ ? getPolicy_(kZbSoftwareId, section.c_str(), name.c_str(), buffer.data(), 0, &size)
                     : FALSE;
    if (!got)
        return false;
    buffer.back() = 0; // a callback that filled the whole buffer still ends inside it
    *value = buffer.data();
    return true;
}

// Returns whether the note changed, which decides if it is saved. A value the console doesn't have
// leaves the item as it is, while an empty one deletes it.
bool ZBX_SV_Data::WriteINIToField(NOTEHANDLE note, const std::string& section, const ZbField& field) {
    // Times are reported to the console but not taken back from it.
    if (field.type == ZbItem::Time)
        return false;
    std::string value;
    if (!Fetch(section, field.name, &value)) {
        Trace("Error: Unable to read INI.");
        return false;
    }
    // A password's round trip: the report sends the mask, the console returns it unchanged, and
    // the stored password stays. Any other text replaces it, and an empty one deletes it.
    const bool secret = zbvalue::IsPassword(field.name);
    // The mask the console was shown stands for the stored secret.
    if (secret && value == zbvalue::kPasswordMask)
        return false;
    STATUS status = NOERROR;
    bool changed = false;
    std::vector<std::string> entries =
        field.type == ZbItem::TextList ? zbvalue::ListEntries(value) : std::vector<std::string>();
    if (field.type == ZbItem::TextList ? entries.empty() : value.empty()) {
        Trace("<- Warning: Field '%s' was empty. Deleting.", field.name);
        return zbitems::Delete(note, field.name);
    }
    if (field.type == ZbItem::Number) {
        // Text that doesn't start with a number gives 0: "12" is 12, "abc" is 0.
        double number = std::strtod(value.c_str(), nullptr);
        Trace("<- (N) Setting field '%s' to '%f'", field.name, number);
        changed = zbitems::SetNumber(note, field.name, number, &status);
    } else if (field.type == ZbItem::Text) {
        if (secret)
            Trace("<- (T) Setting field '%s'", field.name);
        else
            Trace("<- (T) Setting field '%s' to '%s'", field.name, value.c_str());
        changed = zbitems::SetText(note, field.name, value, &status);
    } else {
        Trace("<- (TL) Setting field '%s' to '%s'", field.name, value.c_str());
        changed = zbitems::SetList(note, field.name, entries, &status);
    }
    if (status != NOERROR)
        Trace("Error: Failed to set field '%s'.", field.name);
    return changed;
}

// Sends one rule as a single property, with its parts compiled into one text.
void ZBX_SV_Data::SetRule(NOTEHANDLE note, const std::string& form) {
    zbvalue::Rule rule{zbitems::Text(note, "RU_Enabled"), zbitems::Text(note, "RU_RuleName"),
                       zbitems::Text(note, "RU_RuleLongDescription"), zbitems::Text(note, "RU_ApplyTo")};
    rule.haveScore = NSFItemGetNumber(note, "RU_Score", &rule.score);
    std::string compiled = zbvalue::CompileRule(rule);
    Trace("-> Compiled rule = '%s'", compiled.c_str());
    char name[32];
    // Numbers start at 0 in each run: Rule_00000, Rule_00001 and so on.
    std::snprintf(name, sizeof(name), "Rule_%05lu", ruleNumber_++);
    Trace("Processing rule '%s'", name);
    if (!setProperty_(kZbSoftwareId, form.c_str(), name, compiled.c_str(), 0,
                      static_cast<DWORD>(compiled.size())))
        Trace("Error: Failed to set property '%s'.", name);
}

bool ZBX_SV_Data::GetRule(NOTEHANDLE note, const std::string& form) {
    char name[32];
    // The number moves on before the fetch, so a rule the console doesn't have doesn't shift the
    // names of those after it.
    std::snprintf(name, sizeof(name), "Rule_%05lu", ruleNumber_++);
    Trace("Processing rule '%s'", name);
    std::string value;
    if (!Fetch(form, name, &value)) {
        Trace("Error: Unable to read INI.");
        return false;
    }
    Trace("<- Compiled rule = '%s'", value.c_str());
    // Only the rule's switch comes back from the console.
    STATUS status = NOERROR;
    return zbitems::SetText(note, "RU_Enabled", value.substr(0, 1), &status);
}

// The console knows rules by number, so its values fit the rules here only if both sides hold the
// same rule set. The versions must match as exact text; one missing on either side counts as
// different.
bool ZBX_SV_Data::CheckRuleVers(NOTEHANDLE note) {
    std::string stored = zbitems::Text(note, "SI_RuleSetVersion").substr(0, 255);
    Trace("RuleSetVersion = '%s'", stored.c_str());
    std::string console;
    if (stored.empty() || !getPolicy_ || !Fetch("Rule", "RU_RuleSetVersion", &console))
        return false;
    Trace("Stv RuleSetVersion = '%s'", console.c_str());
    return console == stored;
}

// Gives 32 digits, or an empty text when the note's info can't be read; EnumerateServerNotes then
// makes no request.
std::string ZBX_SV_Data::NoteUnid(NOTEID id) {
    ORIGINATORID oid{};
    if (NSFDbGetNoteInfo(db_, id, &oid, nullptr, nullptr) != NOERROR)
        return {};
    char text[33];
    std::snprintf(text, sizeof(text), "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    return text;
}

// Leaves a request in the database as a document: who asks, what is asked and, for some actions,
// the server document's universal id. It is stored only with NSFNoteUpdate, so the items are set
// before that.
STATUS ZBX_SV_Data::CreateActionProfile(ZbAction action) {
    if (!db_)
        return ERR_NOT_FOUND_FILE;
    const ZbProfile profile = ZbActionProfile(action);
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteCreate(db_, &note);
    if (status != NOERROR)
        return status;
    NSFItemSetText(note, "Form", "(ActionProfile)", 15);
    Trace("Action = %s", profile.debugName);
    NSFItemSetNumber(note, "PRF_Requester", &profile.requester);
    NSFItemSetNumber(note, "PRF_Requests", &profile.requests);
    if (profile.withUnid) {
        Trace("UNID = %s", unid_.c_str());
        NSFItemSetText(note, "PRF_Requester_UNID", unid_.c_str(), static_cast<WORD>(unid_.size()));
    } else {
        // Empty, not missing: the manager reads a request only when all three items are there.
        NSFItemSetText(note, "PRF_Requester_UNID", "", 0);
    }
    status = NSFNoteUpdate(note, 0);
    if (status == NOERROR)
        Trace("ActionProfile created.");
    NSFNoteClose(note);
    return status;
}

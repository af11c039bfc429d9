// Loading the plug-ins, calling them and answering their callbacks.
#include "consoleagent/console_agent.h"

#include "winrt/libloader.h"
#include "winrt/registry.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace consoleagent {

extern "C" {
// Binds each plug-in's exports to typed pointers and serves the callbacks that those exports are
// given. Load fills a Plugin record from the registry and the library, lists it in g_byId and
// reads its stores. Calls then go through Timed, which marks the plug-in as current; callbacks
// find the record again and append properties or hand out policy and task values. Two locks are
// used: g_lock for the lookup tables and each record's own lock for its stores. Neither is held
// while an export runs, because the callbacks take both. Changes stay in memory until Save writes
// them.
typedef int (*SetPropertyFn)(const char*, const char*, const char*, const void*, DWORD, DWORD);
// The last argument works both ways: the buffer's capacity on entry, and the size delivered or
// needed on return, as Deliver sets it.
typedef int (*GetPolicyFn)(const char*, const char*, const char*, void*, DWORD, DWORD*);
typedef int (*GetTaskFn)(const char*, const char*, const char*, const char*, void*, DWORD, DWORD*);
typedef int (*GetPropertiesExport)(const char*, SetPropertyFn);
typedef int (*EnforcePolicyExport)(const char*, GetPolicyFn);
typedef int (*EnforceTaskExport)(const char*, const char*, GetTaskFn, DWORD*);
typedef int (*PlainExport)();
}

// Held through a unique_ptr, so its address stays the same while g_byId and g_current point to it.
struct Agent::Plugin {
    std::string id;
    HMODULE module = nullptr;
    GetPropertiesExport getProperties = nullptr;
    EnforcePolicyExport enforcePolicy = nullptr;
    EnforceTaskExport enforceTask = nullptr;
    PlainExport getTaskStatus = nullptr, stopTask = nullptr, freeCookie = nullptr;

    mutable std::mutex lock; // the plug-in's worker reports while the agent reads
    std::vector<Value> properties;
    std::vector<Value> policy;
    std::map<std::string, std::vector<Value>> tasks;
};

namespace {

// The callbacks carry no context: the plug-ins are found by the software id they pass, else the
// plug-in whose call is running.
std::mutex g_lock;
// Pointers without ownership, shared by the Agents of the process. When two Agents load the same
// id, the later one takes the entry.
std::map<std::string, Agent::Plugin*> g_byId;
// Timed sets this before a call and leaves it set afterwards, so a late callback with an unknown
// id goes to the plug-in called last.
Agent::Plugin* g_current = nullptr;

// A null or unknown id falls back to g_current, which may itself be null, so callers check the
// result. The lock covers the lookup only and is released before a caller takes the record's own
// lock.
Agent::Plugin* Find(const char* id) {
    std::lock_guard guard(g_lock);
    auto found = id ? g_byId.find(id) : g_byId.end();
    return found != g_byId.end() ? found->second : g_current;
}

// Gives 1 when the value was copied and 0 when an argument is null, the value is absent or the
// buffer is too small. The type asked for, not the stored one, decides whether the number or the
// text is copied. Callers hold the record's lock, since the list is walked by reference.
int Deliver(const std::vector<Value>& values, const char* section, const char* name, void* buffer, DWORD type,
            DWORD* size) {
    if (!section || !name || !buffer || !size)
        return 0;
    for (const Value& value : values) {
        if (value.section != section || value.name != name)
            continue;
        if (type == 1) {
            if (*size < sizeof(int32_t)) {
                *size = sizeof(int32_t);
                return 0;
            }
            std::memcpy(buffer, &value.number, sizeof(int32_t));
            *size = sizeof(int32_t);
            return 1;
        }
        // A text that does not fit is not delivered; the size it needs comes back.
        DWORD needed = static_cast<DWORD>(value.text.size() + 1);
        // The size counts the terminator on failure but not on success. For "abc", needed is 4: a
        // capacity of 3 returns 0 with size 4, and a capacity of 4 copies all four bytes and
        // returns 1 with size 3.
        if (*size < needed) {
            *size = needed;
            return 0;
        }
        std::memcpy(buffer, value.text.c_str(), needed);
        *size = needed - 1;
        return 1;
    }
    return 0;
}

// Copies the value during the call, so the plug-in may reuse its buffer afterwards. Entries are
// appended as they come, with no search for an earlier one of the same name, which keeps the
// reported order.
int OnSetProperty(const char* id, const char* section, const char* name, const void* value, DWORD type,
                  DWORD size) {
    Agent::Plugin* plugin = Find(id);
    if (!plugin || !section || !name || !value)
        return 0;
    Value v;
    v.section = section;
    v.name = name;
    v.type = static_cast<int>(type);
    // A text ends at its first zero byte or at size, whichever comes first, so "abc" passed with
    // size 3 or 4 is stored alike. The number is copied bytewise because the pointer need not be
    // aligned for an int32_t.
    if (type == 1 && size >= sizeof(int32_t))
        std::memcpy(&v.number, value, sizeof(int32_t));
    else
        v.text.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
    std::lock_guard guard(plugin->lock);
    plugin->properties.push_back(v);
    return 1;
}

int OnGetPolicy(const char* id, const char* section, const char* name, void* buffer, DWORD type,
                DWORD* size) {
    Agent::Plugin* plugin = Find(id);
    if (!plugin)
        return 0;
    // Held through the copy, so SetPolicy or Read on another thread cannot move the values while
    // they are being read.
    std::lock_guard guard(plugin->lock);
    return Deliver(plugin->policy, section, name, buffer, type, size);
}

int OnGetTask(const char* id, const char* task, const char* section, const char* name, void* buffer,
              DWORD type, DWORD* size) {
    Agent::Plugin* plugin = Find(id);
    if (!plugin || !task)
        return 0;
    std::lock_guard guard(plugin->lock);
    // Uses find and not the index operator, so asking for an unknown task gives 0 and does not add
    // an empty task to the stores.
    auto found = plugin->tasks.find(task);
    return found == plugin->tasks.end() ? 0 : Deliver(found->second, section, name, buffer, type, size);
}

// Gives null when the library lacks the name. Load checks for that, so the signature chosen here
// is the only thing the caller must get right.
template <class Fn> Fn Bind(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

nlohmann::json ToJson(const std::vector<Value>& values) {
    nlohmann::json list = nlohmann::json::array();
    for (const Value& v : values) {
        nlohmann::json entry = {{"section", v.section}, {"name", v.name}, {"type", v.type}};
        // The JSON kind follows the type: a number for type 1, a string for others. FromJson picks
        // the member to fill by the same test, so the two must change together.
        if (v.type == 1)
            entry["value"] = v.number;
        else
            entry["value"] = v.text;
        list.push_back(entry);
    }
    return list;
}

// Throws on a wrong shape, a missing section, name or value, or a value of the wrong JSON kind;
// ParseStores turns that into a reason.
std::vector<Value> FromJson(const nlohmann::json& list) {
    if (!list.is_array())
        throw std::runtime_error("a list of values is not an array");
    std::vector<Value> values;
    for (const auto& entry : list) {
        Value v;
        v.section = entry.at("section").get<std::string>();
        v.name = entry.at("name").get<std::string>();
        // An entry without a type is read as text, so a hand-written template may leave it out for
        // strings, but a number needs "type": 1.
        v.type = entry.value("type", 0);
        if (v.type == 1)
            v.number = entry.at("value").get<int32_t>();
        else
            v.text = entry.at("value").get<std::string>();
        values.push_back(v);
    }
    return values;
}

// Section and name together are the key. A known value is replaced where it stands, so its place
// in the list, and with it the order of sections, does not change.
void Upsert(std::vector<Value>& values, const Value& value) {
    for (Value& v : values)
        if (v.section == value.section && v.name == value.name) {
            v = value;
            return;
        }
    values.push_back(value);
}

// One call with the plug-in as the one whose callbacks run.
template <class Call> CallResult Timed(Agent::Plugin* plugin, Call call) {
    CallResult result;
    // Returns with called still false and never runs the lambda, which is why the callers may pass
    // one that dereferences a null plug-in.
    if (!plugin)
        return result;
    {
        // The lock ends with this block, before the export runs. Callbacks made inside the call
        // lock g_lock in Find, and holding it here would deadlock them.
        std::lock_guard guard(g_lock);
        g_current = plugin;
    }
    // The steady clock does not jump when the system time is set, so the duration cannot turn
    // negative.
    auto start = std::chrono::steady_clock::now();
    result.result = call();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.called = true;
    return result;
}

} // namespace

Agent::Agent(std::string root, std::string templates)
    : root_(std::move(root)), templates_(std::move(templates)) {}

Agent::~Agent() {
    std::lock_guard guard(g_lock);
    for (auto& [id, plugin] : plugins_) {
        // Another Agent may have loaded the same id since; its entry is then left alone. The
        // records are freed after this body, once no table entry of this Agent points to them.
        if (g_byId[id] == plugin.get())
            g_byId.erase(id);
        if (g_current == plugin.get())
            g_current = nullptr;
    }
    // The libraries stay loaded: a plug-in's worker may still run in them.
}

std::vector<std::string> Agent::PluginIds() {
    std::vector<std::string> ids;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPluginRoot, 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
        return ids;
    // Counts up until the registry refuses an index, which is how the end of the subkeys is
    // noticed; another failure ends the list in the same way.
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Set anew on each round because the call overwrites it with the length of the name found.
        // It counts characters, and 256 holds the longest key name of 255 with its terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::string id;
        for (DWORD c = 0; c < length; ++c) // software ids are plain ASCII
            id += static_cast<char>(name[c] < 0x80 ? name[c] : '?');
        ids.push_back(id);
    }
    RegCloseKey(key);
    return ids;
}

// Opens the key if it exists, so registering an id again replaces its path. An Agent that has the
// plug-in loaded already keeps the old library.
bool Agent::Register(const std::string& id, const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kPluginRoot) + "\\" + id).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value includes the terminator, hence the added 1.
    bool ok = RegSetValueExA(key, "Plugin Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>(path.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool Agent::Load(const std::string& id, std::string* error) {
    // A second Load keeps the record and the stores in memory; reading them again here would drop
    // values not yet saved.
    if (IsLoaded(id))
        return true;
    HKEY key = nullptr;
    char path[1024] = {0};
    // One byte is held back and the buffer is zeroed, because a registry string may come without a
    // terminator. A value over 1023 bytes makes the query fail and is reported as having no path.
    DWORD size = sizeof(path) - 1;
    DWORD type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kPluginRoot) + "\\" + id).c_str(), 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        *error = "no key for " + id;
        return false;
    }
    LSTATUS status =
        RegQueryValueExA(key, "Plugin Path", nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    // Closed before the result is judged, so the failing return below leaves no open key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ || !path[0]) {
        *error = "no Plugin Path for " + id;
        return false;
    }
    auto plugin = std::make_unique<Plugin>();
    plugin->id = id;
    plugin->module = LoadLibraryA(path);
    if (!plugin->module) {
        *error = std::string("cannot load ") + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    plugin->getProperties = Bind<GetPropertiesExport>(plugin->module, "SVPLUGIN_GetProperties");
    plugin->enforcePolicy = Bind<EnforcePolicyExport>(plugin->module, "SVPLUGIN_EnforcePolicy");
    plugin->enforceTask = Bind<EnforceTaskExport>(plugin->module, "SVPLUGIN_EnforceTask");
    plugin->getTaskStatus = Bind<PlainExport>(plugin->module, "SVPLUGIN_GetTaskStatus");
    plugin->stopTask = Bind<PlainExport>(plugin->module, "SVPLUGIN_StopTask");
    plugin->freeCookie = Bind<PlainExport>(plugin->module, "SVPLUGIN_FreeCookie");
    // A plug-in is taken with all six exports or not at all, so the later calls use the pointers
    // without checking them.
    if (!plugin->getProperties || !plugin->enforcePolicy || !plugin->enforceTask || !plugin->getTaskStatus ||
        !plugin->stopTask || !plugin->freeCookie) {
        *error = std::string(path) + " lacks an SVPLUGIN_ export";
        FreeLibrary(plugin->module);
        return false;
    }
    {
        std::lock_guard guard(g_lock);
        // Moving the unique_ptr below does not move the record, so the pointer stored here stays
        // good.
        g_byId[id] = plugin.get();
    }
    plugins_[id] = std::move(plugin);
    std::string ignored;
    // Must follow the insertion, since Read looks the id up in plugins_. A malformed store does
    // not fail the load; the plug-in just starts with empty stores.
    Read(id, &ignored);
    return true;
}

bool Agent::IsLoaded(const std::string& id) const {
    return plugins_.count(id) != 0;
}

CallResult Agent::GetProperties(const std::string& id) {
    auto found = plugins_.find(id);
    Plugin* plugin = found == plugins_.end() ? nullptr : found->second.get();
    if (plugin) {
        // Clearing first means Properties shows this call's report alone. The lock is dropped
        // before the call because OnSetProperty takes it for each value.
        std::lock_guard guard(plugin->lock);
        plugin->properties.clear();
    }
    return Timed(plugin, [&] { return plugin->getProperties(id.c_str(), OnSetProperty); });
}

// Nothing is pushed to the plug-in: it asks for the sections and names it knows through
// OnGetPolicy, so a policy value it never asks for has no effect.
CallResult Agent::EnforcePolicy(const std::string& id) {
    auto found = plugins_.find(id);
    Plugin* plugin = found == plugins_.end() ? nullptr : found->second.get();
    return Timed(plugin, [&] { return plugin->enforcePolicy(id.c_str(), OnGetPolicy); });
}

CallResult Agent::EnforceTask(const std::string& id, const std::string& taskId) {
    auto found = plugins_.find(id);
    Plugin* plugin = found == plugins_.end() ? nullptr : found->second.get();
    DWORD cookie = 0;
    CallResult result =
        Timed(plugin, [&] { return plugin->enforceTask(id.c_str(), taskId.c_str(), OnGetTask, &cookie); });
    // The cookie is released only after a call that took place, which also means that plugin is
    // not null here.
    if (result.called)
        plugin->freeCookie();
    return result;
}

std::vector<Value> Agent::Properties(const std::string& id) const {
    auto found = plugins_.find(id);
    if (found == plugins_.end())
        return {};
    // The copy is made under the lock, so the caller can walk it while a worker goes on reporting.
    std::lock_guard guard(found->second->lock);
    return found->second->properties;
}

std::vector<Value> Agent::Policy(const std::string& id) const {
    auto found = plugins_.find(id);
    if (found == plugins_.end())
        return {};
    std::lock_guard guard(found->second->lock);
    return found->second->policy;
}

std::vector<std::string> Agent::TaskIds(const std::string& id) const {
    std::vector<std::string> ids;
    auto found = plugins_.find(id);
    if (found == plugins_.end())
        return ids;
    std::lock_guard guard(found->second->lock);
    // The ids come out sorted, since the tasks are kept in a map, and not in the order they were
    // set.
    for (const auto& entry : found->second->tasks)
        ids.push_back(entry.first);
    return ids;
}

// Gathers a section's values even when they lie apart: values of A, B, A give A with two values
// and then B with one. Order within a section is kept.
std::vector<std::pair<std::string, std::vector<Value>>> BySection(const std::vector<Value>& values) {
    std::vector<std::pair<std::string, std::vector<Value>>> sections;
    for (const Value& value : values) {
        auto it = std::find_if(sections.begin(), sections.end(),
                               [&](const auto& s) { return s.first == value.section; });
        if (it == sections.end())
            sections.push_back({value.section, {value}});
        else
            it->second.push_back(value);
    }
    return sections;
}

std::string DisplayText(const Value& value) {
    return value.type == 1 ? std::to_string(value.number) : value.text;
}

// An id that is not loaded is ignored without a sign to the caller, so Load has to come first.
void Agent::SetPolicy(const std::string& id, const Value& value) {
    auto found = plugins_.find(id);
    if (found == plugins_.end())
        return;
    std::lock_guard guard(found->second->lock);
    Upsert(found->second->policy, value);
}

void Agent::SetTask(const std::string& id, const std::string& taskId, const Value& value) {
    auto found = plugins_.find(id);
    if (found == plugins_.end())
        return;
    std::lock_guard guard(found->second->lock);
    // Indexing makes the task when it is new, so setting its first value is what creates it.
    Upsert(found->second->tasks[taskId], value);
}

bool Agent::Save(const std::string& id, std::string* error) const {
    auto found = plugins_.find(id);
    if (found == plugins_.end()) {
        *error = id + " is not loaded";
        return false;
    }
    nlohmann::json doc;
    {
        // Covers the copy into the document only; the file is written after the lock is released,
        // so callbacks do not wait for the disk.
        std::lock_guard guard(found->second->lock);
        doc["properties"] = ToJson(found->second->properties);
        doc["policy"] = ToJson(found->second->policy);
        doc["tasks"] = nlohmann::json::object();
        for (const auto& [task, values] : found->second->tasks)
            doc["tasks"][task] = ToJson(values);
    }
    const std::string dir = root_ + "/console";
    // The result is not looked at because the directory usually exists already; if it cannot be
    // made, opening the temporary file fails and is reported below.
    mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/" + id + ".json";
    // Placed beside the target, so both are on one file system and the rename can replace the old
    // store in a single step.
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << doc.dump(2) << "\n";
        // Flushing here brings out write errors before the rename; a file that could not be opened
        // fails this test too.
        if (!out.flush()) {
            *error = "cannot write " + temp;
            return false;
        }
    }
    // Whole or not at all: a reader never sees half a store.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot replace " + path;
        return false;
    }
    return true;
}

bool Agent::Read(const std::string& id, std::string* error) {
    auto found = plugins_.find(id);
    if (found == plugins_.end()) {
        *error = id + " is not loaded";
        return false;
    }
    std::string path = root_ + "/console/" + id + ".json";
    std::ifstream in(path);
    // The template is tried only when the store cannot be opened, so a saved store hides the
    // template entirely and the two are never merged.
    if (!in && !templates_.empty()) {
        path = templates_ + "/" + id + ".json";
        in.open(path);
    }
    // Having neither file counts as success and leaves the stores in memory as they are.
    if (!in)
        return true;
    std::stringstream text;
    text << in.rdbuf();
    Stores stores;
    if (!ParseStores(text.str(), &stores, error)) {
        *error = "malformed store " + path + ": " + *error;
        return false;
    }
    // Taken after parsing is done, so a malformed file changes nothing and the three stores are
    // replaced together.
    std::lock_guard guard(found->second->lock);
    found->second->properties = std::move(stores.properties);
    found->second->policy = std::move(stores.policy);
    found->second->tasks = std::move(stores.tasks);
    return true;
}

bool ParseStores(const std::string& text, Stores* stores, std::string* error) {
    try {
        nlohmann::json doc = nlohmann::json::parse(text);
        if (!doc.is_object())
            throw std::runtime_error("not an object");
        // Filled on the side and moved to the caller at the end, so an exception halfway leaves
        // the caller's stores as they were.
        Stores read;
        // A missing key reads as an empty list, so a file holding just a policy is valid.
        read.properties = FromJson(doc.value("properties", nlohmann::json::array()));
        read.policy = FromJson(doc.value("policy", nlohmann::json::array()));
        // Held here: items() of the temporary that value() gives would outlive it.
        const nlohmann::json tasks = doc.value("tasks", nlohmann::json::object());
        if (!tasks.is_object())
            throw std::runtime_error("the tasks are not an object");
        for (const auto& [task, values] : tasks.items())
            read.tasks[task] = FromJson(values);
        *stores = std::move(read);
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

} // namespace consoleagent

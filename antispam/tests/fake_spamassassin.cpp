// A scripted double of the anti-spam engine library for the binding's tests: it reads what to answer
// from "behaviour.txt" beside itself and writes every call it receives to "calls.txt" there.
// Built in variants that leave one export out (OMIT_<name>).
#include "libspamassassin.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The description is held in UTF-16 because the rule callback takes wide text, while the name goes
// out as the narrow string it was read as.
struct Rule {
    double score;
    std::string name;
    std::u16string description;
};

// The parsed content of behaviour.txt. The defaults describe an engine that grants every handle
// and completes a scan with version "fake-1.0", score 0 and no rules, so a test writes down just
// what should differ. The two version numbers are the exception: left at 0, their queries answer
// no.
struct Behaviour {
    bool noPolicy = false, refuseEndpoint = false, noScanner = false, failScan = false, noPrefs = false;
    bool nullVersion = false, noRestore = false;
    std::u16string rulesText;
    uint32_t engineVersion = 0, rulesVersion = 0; // 0: the flag says no
    std::string checkerVersion = "fake-1.0";
    double score = 0;
    std::vector<Rule> rules;
    std::vector<std::pair<int32_t, std::string>> logs; // sent while the endpoint is set
};

// Not recursive, and Record and NewHandle take it themselves. An exported function therefore calls
// Record before it locks for its own map; the other order would block the thread on itself.
std::mutex g_mutex;
std::string g_dir;
Behaviour g_behaviour;
// Policies and scanners share this map. That works because NewHandle numbers every kind of handle
// from one counter, so a policy and a scanner never have the same key.
std::map<uint32_t, void*> g_contexts;
std::map<uint32_t, sa_log_cb> g_logCallbacks;
std::map<uint32_t, std::string> g_scanData;
// NewHandle increments before it returns, so the first handle is 101. Zero stays free to mean
// failure.
uint32_t g_next = 100;

// UTF-8 of the basic plane to UTF-16; enough for the descriptions the tests write.
std::u16string Widen(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many continuation bytes follow: 0xE2 gives two, 0xC3 gives one,
        // and plain ASCII gives none.
        int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char16_t ch = extra == 2 ? (c & 0x0F) : extra == 1 ? (c & 0x1F) : c;
        // Each continuation byte adds six bits: E2 80 93 starts as 0x2, becomes 0x80 and ends as
        // 0x2013, an en dash. The size check stops at the end of a sequence that was cut short.
        for (int k = 1; k <= extra && i + k < s.size(); ++k)
            ch = static_cast<char16_t>((ch << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F));
        out += ch;
        i += 1 + extra;
    }
    return out;
}

// Finds the directory the library was loaded from by asking the loader which file holds this very
// function. The current directory would not do, since each test engine is its own copy with its
// own behaviour.txt and calls.txt. The answer is kept after the first call.
const std::string& Dir() {
    if (g_dir.empty()) {
        Dl_info info{};
        dladdr(reinterpret_cast<void*>(&Dir), &info);
        std::string path = info.dli_fname ? info.dli_fname : "";
        // Keeps the trailing slash, so file names can be appended directly. Without a slash rfind
        // gives npos, npos + 1 wraps to 0, and the empty result makes the file names relative to
        // the current directory.
        g_dir = path.substr(0, path.rfind('/') + 1);
    }
    return g_dir;
}

void Record(const std::string& line) {
    std::lock_guard lock(g_mutex);
    // The stream is a temporary that closes at the end of the statement, so the line is in the
    // file before the exported function goes on and a test can read it while the library is still
    // loaded. Append mode keeps the earlier calls.
    std::ofstream(Dir() + "calls.txt", std::ios::app) << line << "\n";
}

// The attribute is needed because the variant built without sa_sdk_init has no caller for this
// function. The file is parsed into a fresh local that replaces the global as a whole, so nothing
// from an earlier load survives. A missing file leaves the defaults, and a line with an unknown
// key is ignored.
[[maybe_unused]] void Load() {
    Behaviour b;
    std::ifstream in(Dir() + "behaviour.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "no_policy")
            b.noPolicy = true;
        else if (key == "refuse_endpoint")
            b.refuseEndpoint = true;
        else if (key == "no_scanner")
            b.noScanner = true;
        else if (key == "fail_scan")
            b.failScan = true;
        else if (key == "no_prefs")
            b.noPrefs = true;
        else if (key == "null_version")
            b.nullVersion = true;
        else if (key == "no_restore")
            b.noRestore = true;
        else if (key == "rules_line") { // one line of the rules text, "-" for an empty one
            std::string rest;
            // Skipping blanks first drops the separator after the key, but getline keeps whatever
            // ends the line. Trailing blanks, tabs and a carriage return thus reach the rules
            // text, which the trimming test depends on.
            std::getline(words >> std::ws, rest);
            b.rulesText += Widen(rest == "-" ? "" : rest) + u"\n";
        } else if (key == "rules_raw") { // text without a line end
            std::string rest;
            std::getline(words >> std::ws, rest);
            b.rulesText += Widen(rest);
        } else if (key == "rules_size") { // blanks added up to this many characters
            size_t size = 0;
            words >> size;
            // The size is that of the whole text so far, counted in UTF-16 units, not the number
            // of blanks to add. After ten characters of rules text, "rules_size 100" appends 90,
            // and a size already reached adds nothing.
            if (b.rulesText.size() < size)
                b.rulesText.append(size - b.rulesText.size(), u' ');
        } else if (key == "engine_version")
            words >> b.engineVersion;
        else if (key == "rules_version")
            words >> b.rulesVersion;
        else if (key == "overall")
            words >> b.checkerVersion >> b.score;
        else if (key == "rule") {
            Rule r;
            // Here the name comes before the score, as in "rule A 1.2 First rule". The name ends
            // at the first blank, and all that follows the score is the description.
            words >> r.name >> r.score;
            std::string rest;
            std::getline(words >> std::ws, rest);
            r.description = Widen(rest);
            // The order in the file is the order in which a scan reports the rules.
            b.rules.push_back(r);
        } else if (key == "log") {
            int32_t reason = 0;
            words >> reason;
            std::string rest;
            std::getline(words >> std::ws, rest);
            b.logs.emplace_back(reason, rest);
        }
    }
    g_behaviour = b;
}

// Hands out handles for policies, scanners and preferences alike. Callers must not hold g_mutex.
uint32_t NewHandle() {
    std::lock_guard lock(g_mutex);
    return ++g_next;
}

} // namespace

extern "C" {

#ifndef OMIT_sa_sdk_init
SA_EXPORT int32_t sa_sdk_init(void) {
    // The script is read at this moment and not again for later calls, so behaviour.txt has to be
    // complete before the binding initialises the engine.
    Load();
    Record("sdk_init");
    return 1;
}
#endif
#ifndef OMIT_sa_sdk_uninit
SA_EXPORT void sa_sdk_uninit(void) {
    Record("sdk_uninit");
}
#endif
SA_EXPORT uint32_t sa_get_major_version(void) {
    // The word CALLED marks entry points that the binding has to find in the library but is
    // expected not to call. The tests search the log for that word.
    Record("CALLED get_major_version");
    return 1;
}
SA_EXPORT uint32_t sa_get_minor_version(void) {
    Record("CALLED get_minor_version");
    return 0;
}
#ifndef OMIT_sa_get_micro_version
SA_EXPORT uint32_t sa_get_micro_version(void) {
    Record("CALLED get_micro_version");
    return 0;
}
#endif
SA_EXPORT sa_flag_t sa_prefs_get_engine_version(sa_handle_t prefs, sa_version_t* version) {
    // The record is logged as it came in, before anything is written to it, so a test can see
    // whether the caller zeroed it: "engine_version 102 0 0" for preferences handle 102.
    Record("engine_version " + std::to_string(prefs) + " " + std::to_string(version->reserved) + " " +
           std::to_string(version->version));
    if (g_behaviour.engineVersion == 0)
        return 0;
    version->version = g_behaviour.engineVersion;
    return 1;
}
SA_EXPORT sa_flag_t sa_prefs_get_rules_version(sa_handle_t prefs, sa_version_t* version) {
    Record("rules_version " + std::to_string(prefs) + " " + std::to_string(version->reserved) + " " +
           std::to_string(version->version));
    if (g_behaviour.rulesVersion == 0)
        return 0;
    version->version = g_behaviour.rulesVersion;
    return 1;
}
SA_EXPORT sa_handle_t sa_policy_new(const char* name) {
    Record(std::string("policy_new ") + name);
    return g_behaviour.noPolicy ? 0 : NewHandle();
}
SA_EXPORT void sa_policy_set_log_callback(sa_handle_t policy, sa_log_cb callback) {
    Record("log_callback " + std::to_string(policy));
    // Kept per policy and used when the endpoint is set, so the callback has to be registered
    // before that to receive the scripted messages.
    g_logCallbacks[policy] = callback;
}
SA_EXPORT void sa_current_logging_impl(sa_handle_t policy, const char* log_path, int32_t level,
                                       const char* component, int32_t reason, const char* format, ...) {
    // vsnprintf cuts a longer message to 1023 characters and still terminates it.
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Logs the raw format in brackets next to the expanded message. This shows whether the caller
    // passed engine text as an argument of "%s" or used it as the format itself.
    Record("logging_impl " + std::to_string(policy) + " " + log_path + " " + std::to_string(level) + " " +
           component + " " + std::to_string(reason) + " [" + format + "] " + message);
}
SA_EXPORT sa_flag_t sa_policy_set_spamd_endpoint(sa_handle_t policy, const sa_endpoint_t* endpoint) {
    // The four reserved fields are combined with OR, so the logged number is 0 only if each of
    // them is 0.
    Record("endpoint " +
           std::to_string(endpoint->reserved[0] | endpoint->reserved[1] | endpoint->reserved[2] |
                          endpoint->reserved[3]) +
           " " + endpoint->arguments);
    // For a policy without a callback the lookup yields null and no messages are sent. They go out
    // before the result is decided, so a refused endpoint reports them too.
    if (sa_log_cb cb = g_logCallbacks[policy])
        for (const auto& [reason, text] : g_behaviour.logs)
            cb(policy, "/engine/default.log", SA_LOG_WARNING, "config", reason, text.c_str());
    return g_behaviour.refuseEndpoint ? 0 : 1;
}
SA_EXPORT void sa_policy_set_connection_timeout(sa_handle_t policy, uint32_t timeout) {
    Record("connection_timeout " + std::to_string(policy) + " " + std::to_string(timeout));
}
SA_EXPORT void sa_policy_set_connection_retries(sa_handle_t policy, uint32_t retries) {
    Record("connection_retries " + std::to_string(policy) + " " + std::to_string(retries));
}
SA_EXPORT sa_handle_t sa_scanner_new(sa_handle_t policy) {
    Record("scanner_new " + std::to_string(policy));
    return g_behaviour.noScanner ? 0 : NewHandle();
}
SA_EXPORT void sa_scanner_set_timeout(sa_handle_t scanner, uint32_t seconds) {
    Record("scanner_timeout " + std::to_string(scanner) + " " + std::to_string(seconds));
}
SA_EXPORT void sa_scanner_set_scan_data(sa_handle_t scanner, uint32_t length, const char* data) {
    Record("scan_data " + std::to_string(scanner) + " " + std::to_string(length));
    std::lock_guard lock(g_mutex);
    // Copies exactly the given length, so the text needs no terminator and the caller may release
    // its buffer afterwards.
    g_scanData[scanner] = std::string(data, length);
}
SA_EXPORT sa_flag_t sa_scanner_scan_data_wide(sa_handle_t scanner, sa_overall_result_cb overall,
                                              sa_each_rule_cb each_rule) {
    Record("scan " + std::to_string(scanner));
    const Behaviour& b = g_behaviour;
    // The overall result is reported before any rule. A callback that returns 0 ends the scan as
    // failed, and no further callback is made.
    if (!overall(scanner, nullptr, b.nullVersion ? nullptr : b.checkerVersion.c_str(), b.score))
        return 0;
    for (const Rule& r : b.rules)
        if (!each_rule(scanner, nullptr, r.score, r.name.c_str(), r.description.c_str()))
            return 0;
    // The scripted failure is applied last, after all callbacks have run, so a test can check what
    // a failed scan leaves in the caller's data.
    return b.failScan ? 0 : 1;
}
SA_EXPORT void sa_scanner_delete(sa_handle_t scanner) {
    Record("scanner_delete " + std::to_string(scanner));
}
SA_EXPORT void sa_policy_delete(sa_handle_t policy) {
    Record("policy_delete " + std::to_string(policy));
}
SA_EXPORT sa_handle_t sa_prefs_new(sa_handle_t policy) {
    Record("prefs_new " + std::to_string(policy));
    return g_behaviour.noPrefs ? 0 : NewHandle();
}
SA_EXPORT sa_flag_t sa_prefs_clear_list(sa_handle_t, const char*) {
    return 1;
}
SA_EXPORT void sa_prefs_set_list(sa_handle_t, uint32_t, const char* const*, const char*) {}
SA_EXPORT sa_flag_t sa_prefs_restore_default_rules(sa_handle_t prefs) {
    Record("restore_default_rules " + std::to_string(prefs));
    return g_behaviour.noRestore ? 0 : 1;
}
#ifndef OMIT_sa_prefs_get_rules_as_string
SA_EXPORT sa_flag_t sa_prefs_get_rules_as_string(sa_handle_t, char*, uint32_t) {
    Record("CALLED get_rules_as_string");
    return 0;
}
#endif
SA_EXPORT sa_flag_t sa_prefs_get_rules_as_string_wide(sa_handle_t prefs, char16_t* buffer,
                                                      uint32_t capacity) {
    // Logged before the size check, so refused attempts show up with their capacities as well.
    Record("rules_wide " + std::to_string(prefs) + " " + std::to_string(capacity));
    const std::u16string& text = g_behaviour.rulesText;
    // The terminator needs a place of its own: 131071 characters fit a capacity of 131072, but
    // 131072 characters do not.
    if (text.size() + 1 > capacity)
        return 0;
    text.copy(buffer, text.size());
    // u16string::copy writes no terminator, so it is added here.
    buffer[text.size()] = u'\0';
    return 1;
}
SA_EXPORT void sa_prefs_disable_rule(sa_handle_t, const char*) {}
SA_EXPORT sa_flag_t sa_prefs_save(sa_handle_t) {
    return 1;
}
#ifndef OMIT_sa_prefs_delete
SA_EXPORT void sa_prefs_delete(sa_handle_t prefs) {
    Record("prefs_delete " + std::to_string(prefs));
}
#endif

SA_EXPORT void sa_policy_set_context(sa_handle_t policy, void* context) {
    // Logs just whether a context was given, because the pointer value differs from run to run and
    // could not be compared.
    Record("policy_context " + std::to_string(policy) + (context ? " set" : " null"));
    std::lock_guard lock(g_mutex);
    g_contexts[policy] = context;
}
SA_EXPORT void* sa_policy_get_context(sa_handle_t policy) {
    // The context readers write nothing to calls.txt, so reads made from inside callbacks do not
    // disturb tests that compare the exact list of calls.
    std::lock_guard lock(g_mutex);
    auto it = g_contexts.find(policy);
    return it == g_contexts.end() ? nullptr : it->second;
}
SA_EXPORT void sa_scanner_set_context(sa_handle_t scanner, void* context) {
    Record("scanner_context " + std::to_string(scanner) + (context ? " set" : " null"));
    std::lock_guard lock(g_mutex);
    g_contexts[scanner] = context;
}
#ifndef OMIT_sa_scanner_get_context
SA_EXPORT void* sa_scanner_get_context(sa_handle_t scanner) {
    std::lock_guard lock(g_mutex);
    auto it = g_contexts.find(scanner);
    return it == g_contexts.end() ? nullptr : it->second;
}
#endif
}

// The exported C entry points: handle look-ups around the engine's objects, no exception crosses them.
#include "libspamassassin.h"

#include "handles.h"
#include "policy.h"
#include "rulestext.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

using namespace spamengine;

namespace spamengine {
// Implements the C interface over three handle tables, for policies, scanners and drafts of
// preferences. A call that takes a handle turns it into a shared pointer first; an unknown handle
// gives 0 or null, or does nothing. A policy comes first, since scanners and drafts are made from
// one. Edits to a draft stay in it until sa_prefs_save commits them to its policy. Because 0 means
// failure, the number generator skips it when the counter wraps around.
uint32_t nextHandleNumber() {
    // Atomic because each table locks only its own mutex, so two tables may ask for a number at
    // the same moment.
    static std::atomic<uint32_t> next{0};
    uint32_t n;
    do
        n = ++next;
    while (n == 0);
    return n;
}
} // namespace spamengine

namespace {
// A static inside a function is built on first use, and the language makes that safe between
// threads. The tables thus do not depend on the order in which globals are set up.
HandleTable<Policy>& policies() {
    static HandleTable<Policy> table;
    return table;
}
HandleTable<Scanner>& scanners() {
    static HandleTable<Scanner> table;
    return table;
}
HandleTable<PrefsDraft>& drafts() {
    static HandleTable<PrefsDraft> table;
    return table;
}

// Runs `body`; an exception (no memory, mostly) becomes the failure value.
template <class R, class F> R guarded(R failure, F body) {
    // Calls name R explicitly, because a literal 0 alone would make it int. Whatever the body
    // returns is converted to R.
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

bool knownList(const char* list) {
    return list && (strcmp(list, SA_LIST_WHITELIST) == 0 || strcmp(list, SA_LIST_BLACKLIST) == 0);
}

// Anything but the whitelist name selects the blacklist, so callers must have passed the name
// through knownList, which also rejects null.
std::vector<std::string>& listOf(Preferences& prefs, const char* list) {
    return strcmp(list, SA_LIST_WHITELIST) == 0 ? prefs.whitelist : prefs.blacklist;
}

// The capacity includes the terminating zero: a text of 10 bytes needs 11. When it does not fit,
// the buffer is left untouched.
sa_flag_t copyText(const std::string& text, char* buffer, uint32_t capacity) {
    if (!buffer || text.size() + 1 > capacity)
        return 0;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

// One lock for the whole process, whatever log path a call names.
std::mutex& logFileMutex() {
    static std::mutex m;
    return m;
}
} // namespace

extern "C" {

int32_t sa_sdk_init(void) {
    return 1;
}
void sa_sdk_uninit(void) {}
// The version is one packed number: 3412 would read as major 3, minor 4 and micro 12.
uint32_t sa_get_major_version(void) {
    return SA_ENGINE_VERSION / 1000;
}
uint32_t sa_get_minor_version(void) {
    return SA_ENGINE_VERSION % 1000 / 100;
}
uint32_t sa_get_micro_version(void) {
    return SA_ENGINE_VERSION % 100;
}

sa_flag_t sa_prefs_get_engine_version(sa_handle_t prefs, sa_version_t* version) {
    // The draft serves only to prove the handle valid; the engine version is the same for all.
    if (!version || !drafts().get(prefs))
        return 0;
    version->version = SA_ENGINE_VERSION;
    return 1;
}

sa_flag_t sa_prefs_get_rules_version(sa_handle_t prefs, sa_version_t* version) {
    auto draft = drafts().get(prefs);
    if (!version || !draft)
        return 0;
    auto rules = draft->policy->rules();
    if (!rules || rules->rulesVersion() == 0)
        return 0; // no rule file states a version
    version->version = rules->rulesVersion();
    return 1;
}

sa_handle_t sa_policy_new(const char* name) {
    if (!name || !*name || strlen(name) > 255)
        return 0;
    return guarded<sa_handle_t>(0, [&] {
        auto policy = std::make_shared<Policy>(name);
        // The number exists only once the table has stored the object, so the policy learns it
        // afterwards. No caller knows the handle before this function returns.
        uint32_t h = policies().add(policy);
        policy->handle = h;
        return h;
    });
}

void sa_policy_set_log_callback(sa_handle_t policy, sa_log_cb callback) {
    if (auto p = policies().get(policy))
        p->setLogCallback(callback);
}

void sa_current_logging_impl(sa_handle_t policy, const char* log_path, int32_t level, const char* component,
                             int32_t reason, const char* format, ...) {
    (void)policy;
    if (!log_path || !*log_path || !format)
        return;
    char message[4096];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 4095 bytes; vsnprintf always terminates the buffer.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    static const char* const levels[] = {"?", "error", "warning", "info", "debug"};
    // Only 1 to 4 may index the array; any other level is shown as "?".
    const char* levelText = level >= 1 && level <= 4 ? levels[level] : levels[0];
    std::lock_guard lock(logFileMutex());
    // The file is opened and closed for each message, all under the lock, so lines from several
    // threads do not mix. If it cannot be opened, the message is dropped.
    if (FILE* f = fopen(log_path, "a")) {
        fprintf(f, "%s [%s] %s: (%d) %s\n", stamp, levelText, component ? component : "-", reason, message);
        fclose(f);
    }
}

sa_flag_t sa_policy_set_spamd_endpoint(sa_handle_t policy, const sa_endpoint_t* endpoint) {
    auto p = policies().get(policy);
    if (!p || !endpoint)
        return 0;
    return guarded<sa_flag_t>(0, [&] { return p->configure(endpoint->arguments) ? 1 : 0; });
}

void sa_policy_set_connection_timeout(sa_handle_t policy, uint32_t timeout) {
    if (auto p = policies().get(policy))
        p->setConnectionTimeout(timeout);
}

void sa_policy_set_connection_retries(sa_handle_t policy, uint32_t retries) {
    if (auto p = policies().get(policy))
        p->setConnectionRetries(retries);
}

sa_handle_t sa_scanner_new(sa_handle_t policy) {
    auto p = policies().get(policy);
    if (!p)
        return 0;
    return guarded<sa_handle_t>(0, [&] {
        auto scanner = std::make_shared<Scanner>(p);
        uint32_t h = scanners().add(scanner);
        scanner->handle = h;
        return h;
    });
}

void sa_scanner_set_timeout(sa_handle_t scanner, uint32_t seconds) {
    if (auto s = scanners().get(scanner))
        s->setTimeout(seconds);
}

void sa_scanner_set_scan_data(sa_handle_t scanner, uint32_t length, const char* data) {
    // The int is a dummy, since guarded has to return something. The function itself returns
    // nothing, so a failed copy is not reported to the caller.
    if (auto s = scanners().get(scanner))
        guarded<int>(0, [&] {
            s->setData(data, length);
            return 0;
        });
}

sa_flag_t sa_scanner_scan_data_wide(sa_handle_t scanner, sa_overall_result_cb overall,
                                    sa_each_rule_cb each_rule) {
    // The table's lock is already released when get returns, so a long scan does not block other
    // handles. This shared pointer keeps the scanner alive if it is deleted meanwhile.
    auto s = scanners().get(scanner);
    if (!s)
        return 0;
    return guarded<sa_flag_t>(0, [&] { return s->scan(overall, each_rule) ? 1 : 0; });
}

void sa_scanner_delete(sa_handle_t scanner) {
    scanners().remove(scanner);
}
void sa_policy_delete(sa_handle_t policy) {
    // Drops only the table's reference. A draft holds its policy by shared pointer and can still
    // be saved after this.
    policies().remove(policy);
}

sa_handle_t sa_prefs_new(sa_handle_t policy) {
    auto p = policies().get(policy);
    if (!p)
        return 0;
    return guarded<sa_handle_t>(0, [&] {
        auto draft = std::make_shared<PrefsDraft>();
        draft->policy = p;
        // The draft starts from the policy's present preferences, so whatever the caller does not
        // touch is saved back as it was.
        draft->prefs = p->preferences();
        return drafts().add(draft);
    });
}

sa_flag_t sa_prefs_clear_list(sa_handle_t prefs, const char* list) {
    auto d = drafts().get(prefs);
    if (!d || !knownList(list))
        return 0;
    listOf(d->prefs, list).clear();
    return 1;
}

void sa_prefs_set_list(sa_handle_t prefs, uint32_t count, const char* const* entries, const char* list) {
    auto d = drafts().get(prefs);
    // A null array is accepted when the count is 0, which simply empties the list.
    if (!d || !knownList(list) || (count && !entries))
        return;
    guarded<int>(0, [&] {
        std::vector<std::string> globs;
        for (uint32_t i = 0; i < count; ++i) {
            if (!entries[i])
                continue;
            std::string g = entries[i];
            for (char& c : g)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            size_t b = g.find_first_not_of(" \t"), e = g.find_last_not_of(" \t");
            // An entry of blanks alone is dropped; " *@Example.COM " is stored as "*@example.com".
            if (b != std::string::npos)
                globs.push_back(g.substr(b, e - b + 1));
        }
        // The new list is built aside and moved in last, so running out of memory halfway leaves
        // the old one in place.
        listOf(d->prefs, list) = std::move(globs);
        return 0;
    });
}

sa_flag_t sa_prefs_restore_default_rules(sa_handle_t prefs) {
    auto d = drafts().get(prefs);
    if (!d)
        return 0;
    // Rules are on unless named in this set, so emptying it restores them all. The two address
    // lists stay as they are.
    d->prefs.disabled.clear();
    return 1;
}

sa_flag_t sa_prefs_get_rules_as_string(sa_handle_t prefs, char* buffer, uint32_t capacity) {
    auto d = drafts().get(prefs);
    // Null for an unknown draft as well as for a policy that has no rules to show.
    auto rules = d ? d->policy->rules() : nullptr;
    if (!rules)
        return 0;
    return guarded<sa_flag_t>(0, [&] { return copyText(buildRulesText(*rules), buffer, capacity); });
}

sa_flag_t sa_prefs_get_rules_as_string_wide(sa_handle_t prefs, char16_t* buffer, uint32_t capacity) {
    auto d = drafts().get(prefs);
    auto rules = d ? d->policy->rules() : nullptr;
    if (!rules || !buffer)
        return 0;
    return guarded<sa_flag_t>(0, [&] {
        std::u16string text = toUtf16(buildRulesText(*rules));
        // Capacity is in UTF-16 units, not bytes, and includes the terminating zero. A character
        // outside the basic plane takes two units.
        if (text.size() + 1 > capacity)
            return sa_flag_t{0}; // the caller retries with a larger buffer
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = u'\0';
        return sa_flag_t{1};
    });
}

void sa_prefs_disable_rule(sa_handle_t prefs, const char* name) {
    auto d = drafts().get(prefs);
    if (d && name && *name)
        guarded<int>(0, [&] {
            // The name is not checked against the rules, so an unknown one is accepted silently.
            d->prefs.disabled.insert(upperName(name));
            return 0;
        });
}

sa_flag_t sa_prefs_save(sa_handle_t prefs) {
    auto d = drafts().get(prefs);
    if (!d)
        return 0;
    return guarded<sa_flag_t>(0, [&] {
        d->policy->commit(d->prefs);
        return sa_flag_t{1};
    });
}

void sa_prefs_delete(sa_handle_t prefs) {
    // Edits that were not saved are lost with the draft.
    drafts().remove(prefs);
}

void sa_policy_set_context(sa_handle_t policy, void* context) {
    // The pointer is only stored and handed back here, never followed or freed, so what it points
    // to remains the caller's responsibility.
    if (auto p = policies().get(policy))
        p->context = context;
}

void* sa_policy_get_context(sa_handle_t policy) {
    auto p = policies().get(policy);
    return p ? p->context.load() : nullptr;
}

void sa_scanner_set_context(sa_handle_t scanner, void* context) {
    if (auto s = scanners().get(scanner))
        s->context = context;
}

void* sa_scanner_get_context(sa_handle_t scanner) {
    auto s = scanners().get(scanner);
    return s ? s->context.load() : nullptr;
}

} // extern "C"

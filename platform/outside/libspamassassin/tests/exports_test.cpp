// The built library as its callers use it: loaded by path, the entry points resolved by name.
#include "libspamassassin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// SHOP_WORD (1.25) and FREE_SUBJ (0.5) both match kMail, which gives the 1.75 expected throughout
// the tests. E1 calls an eval function the engine does not implement, so it is counted as skipped,
// and __PART matches nothing in the mail. The three bytes E2 80 93 in the first description are
// there to check the conversion to wide characters.
const char kRules[] = "rules_version 2005\n"
                      "required_score 5\n"
                      "body     SHOP_WORD   /\\bshop\\b/i\n"
                      "describe SHOP_WORD   Names a shop \xE2\x80\x93 in UTF-8\n"
                      "score    SHOP_WORD   1.25\n"
                      "header   FREE_SUBJ   Subject =~ /free/i\n"
                      "describe FREE_SUBJ   Subject offers something free\n"
                      "score    FREE_SUBJ   0.5\n"
                      "header   E1          eval:check_something()\n"
                      "body     __PART      /never/\n";

// The body holds "shop" and the subject holds "Free", one hit for each scoring rule. The sender's
// domain is the one the whitelist tests enter.
const char kMail[] = "From: Seller <seller@shop.example>\r\n"
                     "Subject: Free things\r\n"
                     "\r\n"
                     "Visit our shop today.\r\n";

// The library, loaded as the binding loads it, with every entry point it resolves.
class Library {
  public:
    // RTLD_NOW makes the load itself fail if a symbol the library needs is undefined, and
    // RTLD_LOCAL keeps its symbols from serving other libraries. After a failed load missing() is
    // empty too, so loaded() has to be checked first.
    Library() {
        std::string path = std::string(TALVEX_BIN_DIR) + "/antispam/libspamassassin.so";
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            return;
        // Collects every absent name instead of stopping at the first one.
        for (const char* name : {SA_ENTRY_POINT_NAMES}) {
            void* sym = dlsym(handle_, name);
            if (!sym)
                missing_.push_back(name);
        }
    }
    // Unloading makes every pointer returned by fn() invalid, so handles have to be deleted before
    // this runs.
    ~Library() {
        if (handle_)
            dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }
    const std::vector<std::string>& missing() const { return missing_; }
    // The cast is unchecked: F has to be the type that belongs to the name. An absent name gives a
    // null pointer, which SetUp rules out for the listed entry points before a test body starts.
    template <class F> F fn(const char* name) const { return reinterpret_cast<F>(dlsym(handle_, name)); }

  private:
    void* handle_ = nullptr;
    std::vector<std::string> missing_;
};

// Owns copies of the strings, so a test can read them after the scanner has been deleted.
struct Hit {
    double score;
    std::string name;
    std::u16string description;
};

// What the callbacks received, found through the scanner's context value as a caller would.
struct ScanRecord {
    const Library* lib = nullptr;
    int overallCalls = 0;
    std::string version;
    // Differs from the 0.0 that a mail without hits gets, so a total that was never delivered
    // shows.
    double score = -1;
    std::vector<Hit> hits;
    // Both callbacks return this value; 0 refuses further reporting.
    int32_t answer = 1;
};

// Set as the policy's context, so it has to live as long as the policy does.
struct LogRecord {
    const Library* lib = nullptr;
    std::string path;
    // Filled together with reasons: the same index in both belongs to one log call.
    std::vector<std::string> messages;
    std::vector<int32_t> reasons;
};

// One engine directory with rules in a lower-case "rules" directory and a caller's policy.
class SpamEngineLibrary : public testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so tests can call entry points
    // without checking them again. The rules are on disk before makePolicy, because setting the
    // endpoint is what loads them.
    void SetUp() override {
        ASSERT_TRUE(lib_.loaded()) << dlerror();
        ASSERT_TRUE(lib_.missing().empty()) << lib_.missing().front();
        // Created in lower case while arguments() says "Rules", so on a case-sensitive file system
        // the library has to find the directory regardless of case.
        fs::create_directories(dir_ / "rules");
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(dir_ / "rules" / "local.cf") << kRules;
        log_.lib = &lib_;
        log_.path = (dir_ / "zbx.log").string();
    }
    // Runs before the members are destroyed, so the library is still loaded and log_ still exists
    // while the policy is deleted. Only the latest policy is deleted here; a test that makes a
    // second one has to delete the first itself.
    void TearDown() override {
        if (policy_)
            lib_.fn<sa_handle_delete_fn>("sa_policy_delete")(policy_);
    }

    // The directory in the form the binding hands it over: backslashes, ending with one.
    std::string bindingDir() const {
        // The separator is added before the loop so that it is converted as well: /tmp/x becomes
        // \tmp\x\.
        std::string d = dir_.string() + "/";
        for (char& c : d)
            if (c == '/')
                c = '\\';
        return d;
    }
    // For /tmp/x the result is -C "\tmp\x\Rules" --profile-path "\tmp\x\Profiles" --nodebug. SetUp
    // creates no Profiles directory, so the endpoint has to be accepted without one. The debug
    // argument brings its own leading blank.
    std::string arguments(const char* debug = " --nodebug") const {
        return "-C \"" + bindingDir() + "Rules\" --profile-path \"" + bindingDir() + "Profiles\"" + debug;
    }

    // Static because the library takes a plain function pointer. The fixture is reached through
    // current(), and the record through the policy's context.
    static void logCallback(sa_handle_t policy, const char*, int32_t level, const char* component,
                            int32_t reason, const char* message) {
        auto* rec =
            static_cast<LogRecord*>(current()->lib_.fn<sa_get_context_fn>("sa_policy_get_context")(policy));
        if (!rec)
            return;
        rec->messages.push_back(message);
        rec->reasons.push_back(reason);
        // The message goes in as an argument of "%s", so a percent sign inside it is not read as a
        // format.
        rec->lib->fn<sa_current_logging_impl_fn>("sa_current_logging_impl")(policy, rec->path.c_str(), level,
                                                                            component, reason, "%s", message);
    }
    // Returns a reference so that makePolicy can assign the slot. The callbacks use it only to
    // reach lib_. It is written before a test starts any threads, so the workers only read it.
    static SpamEngineLibrary*& currentSlot() {
        static SpamEngineLibrary* t = nullptr;
        return t;
    }
    static SpamEngineLibrary* current() { return currentSlot(); }

    // The order matters: the context is set before the callback, which drops messages while there
    // is no record, and the callback before the endpoint, since loading the rules already logs.
    // The endpoint's result is stored, not asserted, because some tests expect a refusal.
    sa_handle_t makePolicy(const std::string& args) {
        currentSlot() = this;
        policy_ = lib_.fn<sa_policy_new_fn>("sa_policy_new")("mail_one");
        EXPECT_NE(policy_, 0u);
        lib_.fn<sa_set_context_fn>("sa_policy_set_context")(policy_, &log_);
        lib_.fn<sa_policy_set_number_fn>("sa_policy_set_connection_timeout")(policy_, 1000);
        lib_.fn<sa_policy_set_number_fn>("sa_policy_set_connection_retries")(policy_, 5);
        lib_.fn<sa_policy_set_log_callback_fn>("sa_policy_set_log_callback")(policy_, &logCallback);
        // Value-initialised, so the fields not set here are zero.
        sa_endpoint_t endpoint{};
        endpoint.arguments = args.c_str();
        endpointAccepted_ =
            lib_.fn<sa_policy_set_spamd_endpoint_fn>("sa_policy_set_spamd_endpoint")(policy_, &endpoint);
        return policy_;
    }

    // Without a record it answers 0, a refusal. Counting the calls lets tests require exactly one
    // total per scan.
    static int32_t onOverall(sa_handle_t scanner, void*, const char* version, double score) {
        auto* rec = static_cast<ScanRecord*>(
            current()->lib_.fn<sa_get_context_fn>("sa_scanner_get_context")(scanner));
        if (!rec)
            return 0;
        ++rec->overallCalls;
        rec->version = version ? version : "";
        rec->score = score;
        return rec->answer;
    }
    // Hits are kept in the order reported, which tests rely on when they index them. The hit is
    // stored before the answer is given, so a refused hit is still recorded.
    static int32_t onRule(sa_handle_t scanner, void*, double score, const char* name, const char16_t* desc) {
        auto* rec = static_cast<ScanRecord*>(
            current()->lib_.fn<sa_get_context_fn>("sa_scanner_get_context")(scanner));
        if (!rec)
            return 0;
        rec->hits.push_back({score, name, desc});
        return rec->answer;
    }

    // Makes and deletes its own scanner on each call, so several threads can call it at once as
    // long as each passes its own record. The context is set before the scan because both
    // callbacks look the record up through it.
    bool scan(const std::string& mail, ScanRecord& rec, bool setData = true) {
        rec.lib = &lib_;
        sa_handle_t scanner = lib_.fn<sa_scanner_new_fn>("sa_scanner_new")(policy_);
        EXPECT_NE(scanner, 0u);
        lib_.fn<sa_set_context_fn>("sa_scanner_set_context")(scanner, &rec);
        lib_.fn<sa_scanner_set_timeout_fn>("sa_scanner_set_timeout")(scanner, 60);
        // Left out on request, to see what a scan does when no data was ever set.
        if (setData)
            lib_.fn<sa_scanner_set_scan_data_fn>("sa_scanner_set_scan_data")(
                scanner, static_cast<uint32_t>(mail.size()), mail.c_str());
        sa_flag_t ok =
            lib_.fn<sa_scanner_scan_data_wide_fn>("sa_scanner_scan_data_wide")(scanner, &onOverall, &onRule);
        lib_.fn<sa_handle_delete_fn>("sa_scanner_delete")(scanner);
        return ok != 0;
    }

    // The capacity counts char16_t units, not bytes. The draft is deleted without being saved, so
    // the policy's own preferences stay as they were.
    std::u16string rulesText(uint32_t capacity, sa_flag_t& ok) {
        sa_handle_t prefs = lib_.fn<sa_prefs_new_fn>("sa_prefs_new")(policy_);
        EXPECT_NE(prefs, 0u);
        EXPECT_NE(lib_.fn<sa_prefs_handle_fn>("sa_prefs_restore_default_rules")(prefs), 0);
        // Filled with a visible character so that the terminator has to come from the library and
        // not from a zeroed buffer.
        std::vector<char16_t> buffer(capacity, u'#');
        ok = lib_.fn<sa_prefs_get_rules_as_string_wide_fn>("sa_prefs_get_rules_as_string_wide")(
            prefs, buffer.data(), capacity);
        lib_.fn<sa_handle_delete_fn>("sa_prefs_delete")(prefs);
        // The buffer is read up to its terminator, so only after success.
        return ok ? std::u16string(buffer.data()) : std::u16string();
    }

    // Declared first and therefore destroyed last, after everything that may still need the loaded
    // library.
    Library lib_;
    testsupport::TempDir scratch_{"spamengine"};
    // Initialised from scratch_, so it has to be declared after it.
    fs::path dir_ = scratch_.Path();
    LogRecord log_;
    sa_handle_t policy_ = 0;
    sa_flag_t endpointAccepted_ = 0;
};

TEST_F(SpamEngineLibrary, ScanReportsEachRuleWithWideDescriptionThenTheTotal) {
    makePolicy(arguments());
    ASSERT_NE(endpointAccepted_, 0) << (log_.messages.empty() ? "" : log_.messages.back());
    ScanRecord rec;
    ASSERT_TRUE(scan(kMail, rec));
    // Four rules are defined but only two are reported: E1 cannot run and __PART finds no match.
    ASSERT_EQ(rec.hits.size(), 2u);
    EXPECT_EQ(rec.hits[0].name, "SHOP_WORD");
    EXPECT_DOUBLE_EQ(rec.hits[0].score, 1.25);
    // The three UTF-8 bytes of the dash arrive as the single UTF-16 unit 2013.
    EXPECT_EQ(rec.hits[0].description, u"Names a shop \u2013 in UTF-8");
    EXPECT_EQ(rec.hits[1].name, "FREE_SUBJ");
    EXPECT_EQ(rec.hits[1].description, u"Subject offers something free");
    EXPECT_EQ(rec.overallCalls, 1);
    // 1.25 + 0.5, the sum of the two hits.
    EXPECT_DOUBLE_EQ(rec.score, 1.75);
    EXPECT_NE(rec.version.find("1.001"), std::string::npos);

    // A mail without hits still gets exactly one total, 0.0. That sets it apart from a failed
    // scan, which reports no total.
    ScanRecord clean;
    ASSERT_TRUE(scan("Subject: hello\r\n\r\nnothing to see\r\n", clean));
    EXPECT_TRUE(clean.hits.empty());
    EXPECT_EQ(clean.overallCalls, 1);
    EXPECT_DOUBLE_EQ(clean.score, 0.0);
}

// Needs no scan: both checks look at what was logged while the endpoint was set. The file shows
// that the library's own logging wrote it, the reasons that the callback was called.
TEST_F(SpamEngineLibrary, LogReachesTheCallerAndItsFileAndCountsSkippedRules) {
    makePolicy(arguments());
    ASSERT_NE(endpointAccepted_, 0);
    std::ifstream in(log_.path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("1 eval functions not implemented"), std::string::npos) << text.str();
    EXPECT_NE(std::find(log_.reasons.begin(), log_.reasons.end(), SA_REASON_RULE_SKIPPED),
              log_.reasons.end());
}

TEST_F(SpamEngineLibrary, DebugLogNamesTheInactiveRulesAndWhy) {
    makePolicy(arguments(" -D"));
    ASSERT_NE(endpointAccepted_, 0);
    bool named = false;
    // Both texts have to occur in the same message, so the reason is tied to the rule it concerns.
    for (const std::string& m : log_.messages)
        named = named || (m.find("eval function not implemented") != std::string::npos &&
                          m.find("E1 (check_something)") != std::string::npos);
    EXPECT_TRUE(named);
}

TEST_F(SpamEngineLibrary, DebugArgumentAddsDebugMessages) {
    makePolicy(arguments(" -D"));
    ASSERT_NE(endpointAccepted_, 0);
    // Taken after makePolicy, so the messages from loading the rules do not count.
    size_t before = log_.messages.size();
    ScanRecord rec;
    ASSERT_TRUE(scan(kMail, rec));
    EXPECT_GT(log_.messages.size(), before); // the per-scan summary is a debug message
}

// Three refusals: no -C argument, a rules directory that does not exist, and a quote that is never
// closed. The last reason logged tells the first two apart.
TEST_F(SpamEngineLibrary, BadArgumentsAndMissingRulesAreRefused) {
    makePolicy("--profile-path \"" + bindingDir() + "Profiles\" --nodebug");
    EXPECT_EQ(endpointAccepted_, 0);
    EXPECT_EQ(log_.reasons.back(), SA_REASON_BAD_ARGUMENTS);
    // makePolicy overwrites policy_, so the old policy is deleted first. The last one made is left
    // to TearDown.
    lib_.fn<sa_handle_delete_fn>("sa_policy_delete")(policy_);

    makePolicy("-C \"" + bindingDir() + "NoSuchDir\" --nodebug");
    EXPECT_EQ(endpointAccepted_, 0);
    EXPECT_EQ(log_.reasons.back(), SA_REASON_NO_RULES);
    ScanRecord rec;
    EXPECT_FALSE(scan(kMail, rec)); // no rules: no verdict, rather than a clean one
    EXPECT_EQ(rec.overallCalls, 0);
    lib_.fn<sa_handle_delete_fn>("sa_policy_delete")(policy_);

    makePolicy("-C \"" + bindingDir() + "Rules --nodebug");
    EXPECT_EQ(endpointAccepted_, 0);
    // A null endpoint is refused by its return value as well.
    EXPECT_EQ(lib_.fn<sa_policy_set_spamd_endpoint_fn>("sa_policy_set_spamd_endpoint")(policy_, nullptr), 0);
}

TEST_F(SpamEngineLibrary, HandlesAreDistinctNumbersAndStaleOnesFail) {
    makePolicy(arguments());
    auto scannerNew = lib_.fn<sa_scanner_new_fn>("sa_scanner_new");
    auto prefsNew = lib_.fn<sa_prefs_new_fn>("sa_prefs_new");
    sa_handle_t s1 = scannerNew(policy_), s2 = scannerNew(policy_), p1 = prefsNew(policy_);
    // A set drops duplicates, so a size of four proves that policy, scanners and preferences share
    // no number.
    std::set<sa_handle_t> all{policy_, s1, s2, p1};
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all.count(0), 0u);
    // A number of one kind is no handle of another kind.
    EXPECT_EQ(scannerNew(s1), 0u);
    EXPECT_EQ(prefsNew(p1), 0u);
    sa_version_t v{};
    EXPECT_EQ(lib_.fn<sa_prefs_get_version_fn>("sa_prefs_get_engine_version")(s1, &v), 0);
    // Once deleted, s1 has to be rejected by number: the scan returns 0 and the context lookup
    // returns null.
    lib_.fn<sa_handle_delete_fn>("sa_scanner_delete")(s1);
    auto scanWide = lib_.fn<sa_scanner_scan_data_wide_fn>("sa_scanner_scan_data_wide");
    EXPECT_EQ(scanWide(s1, &onOverall, &onRule), 0);
    EXPECT_EQ(lib_.fn<sa_get_context_fn>("sa_scanner_get_context")(s1), nullptr);
    lib_.fn<sa_handle_delete_fn>("sa_scanner_delete")(s2);
    lib_.fn<sa_handle_delete_fn>("sa_prefs_delete")(p1);
    // A policy needs a name; null and empty both give 0, which is never a valid handle.
    EXPECT_EQ(lib_.fn<sa_policy_new_fn>("sa_policy_new")(nullptr), 0u);
    EXPECT_EQ(lib_.fn<sa_policy_new_fn>("sa_policy_new")(""), 0u);
}

TEST_F(SpamEngineLibrary, VersionsOfEngineAndRuleSet) {
    makePolicy(arguments());
    sa_handle_t prefs = lib_.fn<sa_prefs_new_fn>("sa_prefs_new")(policy_);
    sa_version_t engine{}, rules{};
    EXPECT_NE(lib_.fn<sa_prefs_get_version_fn>("sa_prefs_get_engine_version")(prefs, &engine), 0);
    EXPECT_NE(lib_.fn<sa_prefs_get_version_fn>("sa_prefs_get_rules_version")(prefs, &rules), 0);
    EXPECT_EQ(engine.reserved, 0u);
    EXPECT_EQ(engine.version, SA_ENGINE_VERSION);
    // Comes from the rules_version line of kRules.
    EXPECT_EQ(rules.version, 2005u);
    lib_.fn<sa_handle_delete_fn>("sa_prefs_delete")(prefs);
}

TEST_F(SpamEngineLibrary, ScanWithoutDataOrRefusedByCallbackFails) {
    makePolicy(arguments());
    ScanRecord noData;
    EXPECT_FALSE(scan(kMail, noData, false));
    EXPECT_EQ(noData.overallCalls, 0);

    // kMail has two hits, but the answer 0 to the first stops the report, so one is recorded and
    // the scan fails.
    ScanRecord refusing;
    refusing.answer = 0;
    EXPECT_FALSE(scan(kMail, refusing));
    EXPECT_EQ(refusing.hits.size(), 1u); // reporting stopped at the first refusal

    // An empty mail that was set counts as data: it is scanned and gets its total, unlike the
    // first case, where nothing was set.
    ScanRecord empty;
    EXPECT_TRUE(scan("", empty));
    EXPECT_EQ(empty.overallCalls, 1);
}

// Changes go into a draft and reach scans only through save. Three scans of the same mail show the
// state before the save, after it, and after a second draft has undone it.
TEST_F(SpamEngineLibrary, PreferencesListsAndDisabledRulesApplyWhenSaved) {
    makePolicy(arguments());
    auto prefsNew = lib_.fn<sa_prefs_new_fn>("sa_prefs_new");
    auto clearList = lib_.fn<sa_prefs_clear_list_fn>("sa_prefs_clear_list");
    auto setList = lib_.fn<sa_prefs_set_list_fn>("sa_prefs_set_list");
    auto disable = lib_.fn<sa_prefs_disable_rule_fn>("sa_prefs_disable_rule");
    auto save = lib_.fn<sa_prefs_handle_fn>("sa_prefs_save");
    auto del = lib_.fn<sa_handle_delete_fn>("sa_prefs_delete");

    sa_handle_t prefs = prefsNew(policy_);
    EXPECT_NE(clearList(prefs, "whitelist_from"), 0);
    // An unknown list name is refused.
    EXPECT_EQ(clearList(prefs, "greylist"), 0);
    const char* entries[] = {" *@SHOP.example "};
    setList(prefs, 1, entries, "whitelist_from");
    // The rule is defined as SHOP_WORD, so names are compared without regard to case.
    disable(prefs, "shop_word");

    ScanRecord unsaved;
    ASSERT_TRUE(scan(kMail, unsaved));
    EXPECT_EQ(unsaved.hits.size(), 2u); // nothing changes before the save

    EXPECT_NE(save(prefs), 0);
    del(prefs);
    ScanRecord saved;
    ASSERT_TRUE(scan(kMail, saved));
    // Again two hits, but different ones: SHOP_WORD is gone and the whitelist hit has joined. The
    // total is 0.5 - 100 = -99.5.
    ASSERT_EQ(saved.hits.size(), 2u);
    EXPECT_EQ(saved.hits[0].name, "FREE_SUBJ");
    EXPECT_EQ(saved.hits[1].name, "USER_IN_WHITELIST");
    EXPECT_DOUBLE_EQ(saved.score, 0.5 - 100.0);

    // A new draft starts from what was saved; restoring the default rules switches them all on again.
    prefs = prefsNew(policy_);
    EXPECT_NE(lib_.fn<sa_prefs_handle_fn>("sa_prefs_restore_default_rules")(prefs), 0);
    EXPECT_NE(clearList(prefs, "whitelist_from"), 0);
    EXPECT_NE(save(prefs), 0);
    del(prefs);
    ScanRecord restored;
    ASSERT_TRUE(scan(kMail, restored));
    EXPECT_EQ(restored.hits.size(), 2u);
    EXPECT_DOUBLE_EQ(restored.score, 1.75);
}

TEST_F(SpamEngineLibrary, RulesTextInGroupsOfSixLinesAndRefusedWhenTooSmall) {
    makePolicy(arguments());
    sa_flag_t ok = 0;
    std::u16string text = rulesText(131072, ok);
    ASSERT_NE(ok, 0);
    std::vector<std::u16string> lines;
    // Splits at each line feed. start ends up behind the last one, so it equals the text's size
    // only if nothing follows that line feed.
    size_t start = 0, nl;
    while ((nl = text.find(u'\n', start)) != std::u16string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    EXPECT_EQ(start, text.size()); // the text ends with a line feed
    ASSERT_EQ(lines.size() % 6, 0u);
    // The first line of each group is the rule's name. E1 and __PART have to be absent.
    std::vector<std::u16string> names;
    for (size_t i = 0; i < lines.size(); i += 6)
        names.push_back(lines[i]);
    // Rules that the engine runs and reports; the address lists count as rules too.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"SHOP_WORD", u"FREE_SUBJ", u"USER_IN_WHITELIST",
                                                  u"USER_IN_BLACKLIST"}));
    // The rest of the first group: description, kind, score, pattern and rule set version.
    EXPECT_EQ(lines[1], u"Names a shop \u2013 in UTF-8");
    EXPECT_EQ(lines[2], u"body");
    EXPECT_EQ(lines[3], u"1.25");
    EXPECT_EQ(lines[4], u"/\\bshop\\b/i");
    EXPECT_EQ(lines[5], u"2005");

    // The capacity equals the text's length, one unit less than text and terminator need together.
    rulesText(static_cast<uint32_t>(text.size()), ok); // no room for the terminator
    EXPECT_EQ(ok, 0);
}

TEST_F(SpamEngineLibrary, LongMessageIsScannedInPartAndSaysSo) {
    makePolicy(arguments());
    // Over three million characters of filler. "shop" already occurs near the start, so the test
    // looks for the logged reason and not for a changed score.
    std::string mail = std::string(kMail) + std::string(3 * 1024 * 1024, 'x') + "\r\nshop\r\n";
    ScanRecord rec;
    ASSERT_TRUE(scan(mail, rec));
    EXPECT_EQ(rec.overallCalls, 1);
    EXPECT_NE(std::find(log_.reasons.begin(), log_.reasons.end(), SA_REASON_SCAN_TRUNCATED),
              log_.reasons.end());
}

TEST_F(SpamEngineLibrary, ScansOnManyThreadsWhilePreferencesChange) {
    makePolicy(arguments());
    ASSERT_NE(endpointAccepted_, 0);
    // Counted in atomics by the workers and checked once all threads have ended.
    std::atomic<int> failures{0}, unexpected{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const char* entries[] = {"*@shop.example"};
        // Even rounds save an empty whitelist, odd rounds one with the sender, so scans meet both
        // states: 1.75, or 1.75 - 100 = -98.25. These values are exact in binary, which is why the
        // workers can compare them with !=.
        for (int i = 0; !stop; ++i) {
            sa_handle_t prefs = lib_.fn<sa_prefs_new_fn>("sa_prefs_new")(policy_);
            lib_.fn<sa_prefs_clear_list_fn>("sa_prefs_clear_list")(prefs, "whitelist_from");
            if (i % 2)
                lib_.fn<sa_prefs_set_list_fn>("sa_prefs_set_list")(prefs, 1, entries, "whitelist_from");
            lib_.fn<sa_prefs_handle_fn>("sa_prefs_save")(prefs);
            lib_.fn<sa_handle_delete_fn>("sa_prefs_delete")(prefs);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // One record per scan, so threads never write to the same one.
                ScanRecord rec;
                if (!scan(kMail, rec))
                    ++failures;
                // Each scan sees one state of the preferences, never a mixture.
                else if (rec.score != 1.75 && rec.score != 1.75 - 100.0)
                    ++unexpected;
            }
        });
    for (auto& w : workers)
        w.join();
    // Set only after the workers have finished, so preferences keep changing during all 200 scans.
    // The writer has to be joined before it goes out of scope, since destroying a joinable thread
    // ends the process.
    stop = true;
    writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(unexpected, 0);
}

// Two callers in one process (the scanner and a rule-document writer) each start and end the library.
TEST_F(SpamEngineLibrary, OneCallersUninitLeavesTheOthersHandlesWorking) {
    // This policy is made before the init and uninit pair below and has to outlast it: the last
    // scan still runs on it and gives the full 1.75.
    makePolicy(arguments());
    lib_.fn<sa_sdk_init_fn>("sa_sdk_init")();
    sa_handle_t other = lib_.fn<sa_policy_new_fn>("sa_policy_new")("zbxforrules");
    ASSERT_NE(other, 0u);
    lib_.fn<sa_handle_delete_fn>("sa_policy_delete")(other);
    lib_.fn<sa_sdk_uninit_fn>("sa_sdk_uninit")();
    ScanRecord rec;
    ASSERT_TRUE(scan(kMail, rec));
    EXPECT_DOUBLE_EQ(rec.score, 1.75);
}

} // namespace

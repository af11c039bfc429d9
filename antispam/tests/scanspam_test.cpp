// The anti-spam engine binding on a temporary instance: against the stand-in engine with our rule set
// and sample mails, and against a scripted double that reports every call it was given.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "antispam/CVH_NS_ScanSpamData.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "base/diag/CVH_UT_Session.h"
#include "tests/fixtures/spam_fixture.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"
#include "testsupport/temp_dir.h"
#include "codes/VH_Codes.h"

namespace {

namespace fs = std::filesystem;
using testsupport::IniLines;
using testsupport::TempInstance;

// The native text is taken from a local copy, so it has to become a std::string before that copy
// goes out of scope. A null pointer is turned into an empty string, which std::string could not be
// built from.
std::string Narrow(const CVH_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

// A file that does not exist reads as empty text. The tests rely on this: an engine that was never
// called has no calls.txt, and its list of calls is then empty.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Backslashed(std::string s) {
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// The search goes on one character after each hit, so overlapping hits count separately. The
// callers pass words that cannot overlap themselves.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

using testsupport::TempDir;

// An engine directory holding a copy of one variant of the scripted double (a copy, so that every
// directory loads its own library) and what it is to answer.
class FakeEngine {
  public:
    // Places the library and its script side by side, since the double looks for the script next
    // to itself. Both are ready when the constructor returns, which they must be because the
    // script is read once, during the engine's initialisation. An empty behaviour gives the
    // default answers.
    explicit FakeEngine(const std::string& variant, const std::string& behaviour = "") {
        fs::copy_file(fs::path(TALVEX_TEST_BIN_DIR) / "fakespam" / variant / "libspamassassin.so",
                      fs::path(m_dir.Path()) / "libspamassassin.so");
        // The temporary stream closes at the end of the statement, so the script is on disk before
        // any binding loads the library.
        std::ofstream(fs::path(m_dir.Path()) / "behaviour.txt") << behaviour;
    }
    std::string Dir() const { return m_dir.Path(); }
    // The directory as the binding keeps it.
    std::string StoredDir() const { return Backslashed(Dir() + "/"); }
    // Reads the log anew at each call, so a test can look at it while the binding lives and again
    // after it is gone. The FakeEngine has to outlive the binding for the second look.
    std::string Calls() const { return ReadFile(fs::path(m_dir.Path()) / "calls.txt"); }
    std::vector<std::string> CallLines() const {
        std::vector<std::string> lines;
        std::istringstream in(Calls());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    fs::path File(const std::string& name) const { return fs::path(m_dir.Path()) / name; }

  private:
    TempDir m_dir;
};

class ScanSpamTest : public ::testing::Test {
  protected:
    // The instance is created in the constructor rather than in SetUp, so it already exists when a
    // derived fixture constructs its members, such as a binding held by value.
    explicit ScanSpamTest(IniLines ini = {}) : m_pInstance(std::make_unique<TempInstance>(ini)) { UseRoot(); }

    // A fresh instance with other notes.ini settings (one instance at a time per process).
    void Reinstance(IniLines ini) {
        // The old instance has to go first. A plain assignment would construct the new one while
        // the old one still exists, which breaks the rule of one instance at a time.
        m_pInstance.reset();
        m_pInstance = std::make_unique<TempInstance>(ini);
        UseRoot();
    }
    // The root lies inside the instance's data directory, so it has to be set again whenever the
    // instance changes.
    void UseRoot() { WinRtSetRoot((m_pInstance->dataDir() + "/.win").c_str()); }
    // The server console of this instance as text; the tests look here for the debug lines of the
    // engine callbacks.
    std::string Console() const { return ReadFile(m_pInstance->dataDir() + "/console.log"); }

    std::unique_ptr<TempInstance> m_pInstance;
};

// --- The stand-in engine with our rules and samples ---------------------------------------------------

class ScanSpamRealEngine : protected spamtest::RealEngineDir, public ScanSpamTest {
  protected:
    // RealEngineDir is the first base and therefore constructed before ScanSpamTest, so
    // EnginePath() can already be used for the notes.ini values. Swapping the bases would read the
    // path from an unconstructed object.
    ScanSpamRealEngine()
        : ScanSpamTest({{"TALVEX_ZBX_ENGINE_PATH", EnginePath()}, {"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}}) {}

    void SetUp() override {
        ASSERT_EQ(m_Binding.Initialise(CVH_UT_String(EnginePath().c_str()), FALSE), NOERROR);
    }
    static std::string Sample(const char* name) {
        return ReadFile(std::string(TALVEX_SOURCE_DIR) + "/data/antispam/samples/" + name);
    }

    // As a member it is constructed after both bases and destroyed before them, so the engine
    // directory and the instance exist for its whole life.
    CVH_UT_ScanSpam m_Binding{nullptr};
};

// The rule summary and the details must tell the same story: three texts per rule, in one order.
void ExpectConsistentRules(const CVH_NS_ScanSpamData& data) {
    std::string summary;
    for (WORD i = 0; i < data.m_wRuleCount; ++i) {
        // Every rule takes three consecutive entries: score, name, description. Rule 0 uses
        // indexes 0 to 2, rule 1 uses 3 to 5.
        std::string score = Narrow(*data.m_ppRuleDetails[3 * i]);
        std::string name = Narrow(*data.m_ppRuleDetails[3 * i + 1]);
        EXPECT_FALSE(name.empty());
        EXPECT_FALSE(data.m_ppRuleDetails[3 * i + 2]->IsEmpty()) << name << " has no description";
        // Keeps the text up to three places after the point and compares it with the whole. For
        // "1.200" the point is at 1, so 5 characters are taken and both match; "1.2000" would be
        // cut and differ, and "1.20" would pick up its terminator and differ too.
        EXPECT_EQ(score, std::string(score.c_str(), score.find('.') + 4)) << "three decimals";
        // Rebuilds the summary from the details, with a bar and a blank between rules, as in
        // "A=1.200| B=0.500".
        summary += (summary.empty() ? "" : "| ") + name + "=" + score;
    }
    EXPECT_EQ(Narrow(data.m_strRuleSummary), summary);
}

TEST_F(ScanSpamRealEngine, LoadsTheEngineAndCreatesThePolicyOfTheServer) {
    EXPECT_TRUE(m_Binding.IsLoaded());
    EXPECT_NE(m_Binding.GetPolicyHandle(), 0u);
    EXPECT_EQ(Narrow(m_Binding.GetPolicyName()), "srv1");
    EXPECT_EQ(Narrow(m_Binding.GetEngineDirectory()), Backslashed(EnginePath()));
    EXPECT_EQ(m_Binding.IsLogFileUsable(), 1u);
    // The log file has to exist after Initialise alone, before any mail was scanned.
    EXPECT_TRUE(fs::exists(EnginePath() + "zbx.log"));
}

TEST_F(ScanSpamRealEngine, ScoresTheSpamSampleAboveTheThresholdAndTheHamSampleBelow) {
    const double dRequired = 5.0; // required_score of our rule set

    CVH_NS_ScanSpamData spam;
    ASSERT_EQ(m_Binding.ScanText(Sample("spam.eml").c_str(), &spam), NOERROR);
    EXPECT_GT(spam.m_dScore, dRequired);
    EXPECT_EQ(Narrow(spam.m_strCheckerVersion), "Talvex Spam Engine 1.001 (rules 1001)");
    EXPECT_GE(spam.m_wRuleCount, 3);
    ASSERT_NE(spam.m_ppRuleDetails, nullptr);
    ExpectConsistentRules(spam);
    double dSum = 0;
    for (WORD i = 0; i < spam.m_wRuleCount; ++i)
        dSum += std::strtod(Narrow(*spam.m_ppRuleDetails[3 * i]).c_str(), nullptr);
    // Each listed score and the total are rounded separately, and each rounding is off by at most
    // 0.0005. With three rules that makes four roundings, so the sum may differ by 0.002.
    EXPECT_NEAR(spam.m_dScore, dSum, 0.0005 * (spam.m_wRuleCount + 1));
    // A score with three decimals becomes a whole number when multiplied by 1000, so rounding the
    // product must not change it.
    EXPECT_DOUBLE_EQ(spam.m_dScore * 1000, std::round(spam.m_dScore * 1000)) << "rounded to three decimals";

    CVH_NS_ScanSpamData ham;
    ASSERT_EQ(m_Binding.ScanText(Sample("ham.eml").c_str(), &ham), NOERROR);
    EXPECT_LT(ham.m_dScore, dRequired);
    EXPECT_EQ(Narrow(ham.m_strCheckerVersion), "Talvex Spam Engine 1.001 (rules 1001)");
    ExpectConsistentRules(ham);
}

TEST_F(ScanSpamRealEngine, GivesTheEngineAndRuleSetVersions) {
    CVH_UT_String strEngine, strRules;
    // The last argument asks for the dotted form: the number 1001 is split at the thousands and
    // reads "1.001". The second call reuses the same strings and so also shows that old content is
    // replaced.
    m_Binding.GetVersions(strEngine, strRules, TRUE);
    EXPECT_EQ(Narrow(strEngine), "1.001");
    EXPECT_EQ(Narrow(strRules), "1.001");
    m_Binding.GetVersions(strEngine, strRules, FALSE);
    EXPECT_EQ(Narrow(strEngine), "1001");
    EXPECT_EQ(Narrow(strRules), "1001");
}

TEST_F(ScanSpamRealEngine, ThreadsScanningAtOnceEachGetTheirOwnMailsResult) {
    const std::string spamText = Sample("spam.eml"), hamText = Sample("ham.eml");
    // Results from scans made one at a time serve as the reference for the scans that run at once.
    CVH_NS_ScanSpamData spamAlone, hamAlone;
    ASSERT_EQ(m_Binding.ScanText(spamText.c_str(), &spamAlone), NOERROR);
    ASSERT_EQ(m_Binding.ScanText(hamText.c_str(), &hamAlone), NOERROR);

    constexpr int kThreads = 6, kRounds = 5;
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed. The texts are examined on the main thread once all have been joined.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Even threads scan the spam sample and odd ones the ham sample, all through one
            // binding. A result delivered to the wrong scan would therefore show up as a different
            // score or summary.
            const bool bSpam = t % 2 == 0;
            const CVH_NS_ScanSpamData& expected = bSpam ? spamAlone : hamAlone;
            for (int r = 0; r < kRounds; ++r) {
                CVH_NS_ScanSpamData data;
                if (m_Binding.ScanText((bSpam ? spamText : hamText).c_str(), &data) != NOERROR)
                    failures[t] = "scan failed";
                else if (data.m_dScore != expected.m_dScore || data.m_wRuleCount != expected.m_wRuleCount ||
                         Narrow(data.m_strRuleSummary) != Narrow(expected.m_strRuleSummary))
                    failures[t] = "result differs: " + Narrow(data.m_strRuleSummary);
            }
        });
    // Must come before the checks, which read what the threads wrote, and before the vectors the
    // threads refer to go out of scope.
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST_F(ScanSpamRealEngine, GivesItsRuleSetAsSixLinesARule) {
    ASSERT_EQ(m_Binding.LoadRulesText(), NOERROR);
    CVH_UT_String strName, strDescription, strApplyTo, strRule, strVersion;
    double dScore = -1;
    std::vector<std::string> names;
    // NextRule returns 0 for each rule read and non-zero once none is left. Each round overwrites
    // the same output strings.
    while (m_Binding.NextRule(strName, strDescription, strApplyTo, &dScore, strRule, strVersion) == 0) {
        std::string name = Narrow(strName);
        names.push_back(name);
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.rfind("__", 0), std::string::npos) << "sub-rules are not listed";
        EXPECT_FALSE(strDescription.IsEmpty()) << name;
        EXPECT_FALSE(strApplyTo.IsEmpty()) << name;
        EXPECT_FALSE(strRule.IsEmpty()) << name;
        EXPECT_EQ(Narrow(strVersion), "1001") << name;
    }
    // The call that ended the loop has to empty its outputs, so the name of the last rule must not
    // linger here.
    EXPECT_TRUE(strName.IsEmpty());
    EXPECT_GE(names.size(), 30u);

    // Every rule that fires on the spam sample is in the list.
    CVH_NS_ScanSpamData spam;
    ASSERT_EQ(m_Binding.ScanText(Sample("spam.eml").c_str(), &spam), NOERROR);
    for (WORD i = 0; i < spam.m_wRuleCount; ++i) {
        // The name is the middle one of the rule's three entries. Looking it up in the list ties
        // the names reported by a scan to those of the rule text.
        std::string fired = Narrow(*spam.m_ppRuleDetails[3 * i + 1]);
        EXPECT_NE(std::find(names.begin(), names.end(), fired), names.end()) << fired;
    }
}

TEST_F(ScanSpamRealEngine, EveryFailureStatusHasItsMessageText) {
    CVH_UT_MsgString messages(VH_MSG_PROG_OA, FALSE, TRUE);
    ASSERT_EQ(messages.GetStatus(), -2);
    // Each failure status of the binding named here must have a text in the message table. The
    // list is kept by hand, so a new status is covered only once it is added; a failure prints the
    // status in hex.
    for (STATUS status : {VHERR_SPAM_NO_MUTEX, VHERR_SPAM_NO_LIBRARY, VHERR_SPAM_NO_ENTRY_POINT,
                          VHERR_SPAM_NO_POLICY, VHERR_SPAM_NO_SCANNER, VHERR_SPAM_SCAN_FAILED,
                          VHERR_SPAM_ENDPOINT, VHERR_SPAM_NO_DEFAULT_RULES, VHERR_SPAM_NO_RULES_TEXT})
        EXPECT_FALSE(messages.GetMessage(status).IsEmpty()) << std::hex << status;
}

// --- Initialise against the scripted double -----------------------------------------------------------

class ScanSpamInitialise : public ScanSpamTest {};

TEST_F(ScanSpamInitialise, CallsTheEngineInItsOrderWithTheNotesIniSettings) {
    Reinstance({{"TALVEX_ZBX_CONNECTION_TIMEOUT", "250"}, {"TALVEX_ZBX_CONNECTION_RETRIES", "3"}});
    // Declared outside the inner block so that calls.txt can still be read after the binding has
    // been destroyed.
    FakeEngine engine("full");
    {
        CVH_UT_ScanSpam binding(nullptr);
        ASSERT_EQ(binding.Initialise(CVH_UT_String(engine.Dir().c_str()), FALSE), NOERROR);
        // The handle is assigned at run time, so the expected lines are built from the value the
        // binding reports.
        std::string h = std::to_string(binding.GetPolicyHandle());
        std::string dir = engine.StoredDir();
        // The log callback has to stand before the endpoint, because the engine may already send
        // messages while the endpoint is being set.
        std::vector<std::string> expected = {
            "sdk_init",
            "policy_new srv1",
            "policy_context " + h + " set",
            "connection_timeout " + h + " 250",
            "connection_retries " + h + " 3",
            "log_callback " + h,
            "endpoint 0 -C \"" + dir + "Rules\" --profile-path \"" + dir + "Profiles\" --nodebug",
        };
        // Compares the complete list, so an additional or repeated call fails the test just as a
        // missing one does.
        EXPECT_EQ(engine.CallLines(), expected);
    }
    // The destructor deletes the policy before the engine is shut down.
    std::vector<std::string> lines = engine.CallLines();
    // Stops the test on a short list, since size() - 2 below would otherwise wrap around and index
    // far outside it.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("policy_delete ", 0), 0u) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "sdk_uninit");
    // The double writes CALLED for the entry points that only have to be present, so one search
    // covers them all.
    EXPECT_EQ(engine.Calls().find("CALLED"), std::string::npos)
        << "entry points 3, 4, 5 and 24 are never called";
}

TEST_F(ScanSpamInitialise, StoresTheDirectoryWithBackslashesEndingInOne) {
    FakeEngine engine("full");
    const std::string stored = engine.StoredDir();
    // The four spellings cover a path with and without a final separator, in slashes and in
    // backslashes. All must end in the same stored form, with exactly one backslash at the end.
    for (const std::string& given : {engine.Dir(), engine.Dir() + "/", Backslashed(engine.Dir()), stored}) {
        CVH_UT_ScanSpam binding(nullptr);
        EXPECT_EQ(binding.Initialise(CVH_UT_String(given.c_str()), FALSE), NOERROR) << given;
        EXPECT_EQ(Narrow(binding.GetEngineDirectory()), stored) << given;
    }
}

TEST_F(ScanSpamInitialise, ChoosesThePolicyName) {
    // Without a configured name, the common name of the server is used in lower case with blanks
    // and backslashes turned into underscores: "CN=Mail One/O=Acme" gives "mail_one". A configured
    // name replaces it and is lowered as well, "Corp" to "corp". A binding opened for the rules
    // uses its fixed name whatever else is set.
    struct Case {
        const char* pszServer;
        const char* pszIniName; // nullptr: not set
        BOOL forRules;
        const char* pszExpected;
    } cases[] = {
        {"CN=Mail One/O=Acme", nullptr, FALSE, "mail_one"},
        {"Acme Relay", nullptr, FALSE, "acme_relay"},
        {"CN=Srv1/OU=Mail/O=Org1", nullptr, FALSE, "srv1"},
        {"CN=Back\\Slash Host/O=Org1", nullptr, FALSE, "back_slash_host"},
        {"CN=Mail One/O=Acme", "Corp", FALSE, "corp"},
        {"CN=Mail One/O=Acme", "Corp", TRUE, "zbxforrules"},
        {"CN=Mail One/O=Acme", nullptr, TRUE, "zbxforrules"},
    };
    for (const Case& c : cases) {
        // A null name leaves the setting out of notes.ini altogether, which is a different case
        // from an empty value.
        if (c.pszIniName != nullptr)
            Reinstance({{"ServerName", c.pszServer}, {"TALVEX_ZBX_POLICY_NAME", c.pszIniName}});
        else
            Reinstance({{"ServerName", c.pszServer}});
        FakeEngine engine("full");
        CVH_UT_ScanSpam binding(nullptr);
        ASSERT_EQ(binding.Initialise(CVH_UT_String(engine.Dir().c_str()), c.forRules), NOERROR)
            << c.pszServer;
        EXPECT_EQ(Narrow(binding.GetPolicyName()), c.pszExpected) << c.pszServer;
        // The line end belongs to the search text, so a longer name that merely starts with the
        // expected one does not match.
        EXPECT_NE(engine.Calls().find(std::string("policy_new ") + c.pszExpected + "\n"), std::string::npos)
            << c.pszServer;
    }
}

TEST_F(ScanSpamInitialise, DebugDisplayBitsChooseTheEngineArgumentAndTheCallbackLines) {
    // Bit 0 switches the callback lines on the console, and bit 1 replaces --nodebug by -D in the
    // engine argument. The values 0 to 3 go through all combinations and show that neither bit
    // affects the other.
    struct Case {
        const char* pszDebug;
        const char* pszArgumentEnd;
        bool bLines;
    } cases[] = {{"0", "Profiles\" --nodebug", false},
                 {"1", "Profiles\" --nodebug", true},
                 {"2", "Profiles\" -D", false},
                 {"3", "Profiles\" -D", true}};
    for (const Case& c : cases) {
        Reinstance({{"TALVEX_ZBX_DEBUG_DISPLAY", c.pszDebug}});
        // One overall result, one rule and one log message are enough to make each of the three
        // callbacks run once.
        FakeEngine engine("full", "overall v9 1.5\nrule A 1.5 Rule A\nlog 4 a rule file was not read\n");
        CVH_UT_ScanSpam binding(nullptr);
        ASSERT_EQ(binding.Initialise(CVH_UT_String(engine.Dir().c_str()), FALSE), NOERROR);
        CVH_NS_ScanSpamData data;
        ASSERT_EQ(binding.ScanText("Subject: x\r\n\r\nbody\r\n", &data), NOERROR);

        std::string calls = engine.Calls();
        // Cuts the endpoint line out of the log so that its end can be compared. The start
        // contains the temporary directory, which differs in each run.
        std::string endpoint = calls.substr(calls.find("endpoint "));
        endpoint = endpoint.substr(0, endpoint.find('\n'));
        EXPECT_EQ(endpoint.substr(endpoint.size() - std::string(c.pszArgumentEnd).size()), c.pszArgumentEnd)
            << c.pszDebug;
        std::string console = Console();
        // Each of these texts has to be present when bit 0 is set and absent when it is not. The
        // score 1.5 appears with three decimals.
        for (const char* pszLine :
             {"Logging Callback - Failure Reason: 4", "OverAllResults Callback - Spam Score 1.500",
              "EachRule Callback - Rules Triggered: 1", "EachRule Callback - Name: A",
              "EachRule Callback - Desc: Rule A", "EachRule Callback - Score: 1.500"})
            EXPECT_EQ(console.find(pszLine) != std::string::npos, c.bLines) << c.pszDebug << ": " << pszLine;
    }
}

TEST_F(ScanSpamInitialise, FailuresGiveTheirStatusAndKeepWhatWasReached) {
    // The last two columns say what remains after the failure. Without a policy the library stays
    // loaded; after a refused endpoint both the library and the policy are kept.
    struct Case {
        const char* pszWhat;
        const char* pszVariant; // nullptr: no library in the directory
        const char* pszBehaviour;
        STATUS expected;
        bool bLoaded;
        bool bPolicy;
    } cases[] = {
        {"no library", nullptr, "", VHERR_SPAM_NO_LIBRARY, false, false},
        {"no sa_get_micro_version", "nomicro", "", VHERR_SPAM_NO_ENTRY_POINT, false, false},
        {"no sa_sdk_init", "noinit", "", VHERR_SPAM_NO_ENTRY_POINT, false, false},
        {"no sa_prefs_get_rules_as_string", "norulesstring", "", VHERR_SPAM_NO_ENTRY_POINT, false, false},
        {"no sa_prefs_delete", "nolast", "", VHERR_SPAM_NO_ENTRY_POINT, false, false},
        {"no scanner context reader", "nocontext", "", VHERR_SPAM_NO_ENTRY_POINT, false, false},
        {"no policy", "full", "no_policy\n", VHERR_SPAM_NO_POLICY, true, false},
        {"endpoint refused", "full", "refuse_endpoint\n", VHERR_SPAM_ENDPOINT, true, true},
    };
    for (const Case& c : cases) {
        // Lives outside the inner block, so the calls made by the binding's destructor can be read
        // as well. It stays null in the case without a library, which uses the empty directory
        // instead.
        std::unique_ptr<FakeEngine> engine;
        TempDir empty;
        std::string dir = empty.Path();
        if (c.pszVariant != nullptr) {
            engine = std::make_unique<FakeEngine>(c.pszVariant, c.pszBehaviour);
            dir = engine->Dir();
        }
        {
            CVH_UT_ScanSpam binding(nullptr);
            EXPECT_EQ(binding.Initialise(CVH_UT_String(dir.c_str()), FALSE), c.expected) << c.pszWhat;
            EXPECT_EQ(binding.IsLoaded(), c.bLoaded) << c.pszWhat;
            EXPECT_EQ(binding.GetPolicyHandle() != 0, c.bPolicy) << c.pszWhat;
            if (!c.bPolicy) {
                CVH_NS_ScanSpamData data;
                // With no policy handle, a scan has to answer with a status of its own and must
                // not crash, whether or not a library is loaded.
                EXPECT_EQ(binding.ScanText("Subject: x\r\n\r\n", &data), VHERR_SPAM_NO_SCANNER) << c.pszWhat;
            }
        }
        if (engine) {
            std::string calls = engine->Calls();
            // An incomplete library is freed before anything is called.
            EXPECT_EQ(calls.empty(), c.expected == VHERR_SPAM_NO_ENTRY_POINT) << c.pszWhat << "\n" << calls;
            // Teardown follows what was reached. With "no_policy" the engine is shut down once but
            // no policy is deleted; after a refused endpoint both happen once.
            EXPECT_EQ(Count(calls, "policy_delete"), c.bPolicy ? 1u : 0u) << c.pszWhat;
            EXPECT_EQ(Count(calls, "sdk_uninit"), c.bLoaded ? 1u : 0u) << c.pszWhat;
        }
    }
}

TEST_F(ScanSpamInitialise, AMissingEngineDirectoryDoesNotLoad) {
    TempDir parent;
    CVH_UT_ScanSpam binding(nullptr);
    EXPECT_EQ(binding.Initialise(CVH_UT_String((fs::path(parent.Path()) / "absent").c_str()), FALSE),
              VHERR_SPAM_NO_LIBRARY);
    EXPECT_FALSE(binding.IsLoaded());
    EXPECT_EQ(binding.IsLogFileUsable(), 0u);
    // The binding must not create the directory, for instance while trying to open its log file
    // there.
    EXPECT_FALSE(fs::exists(fs::path(parent.Path()) / "absent"));
}

TEST_F(ScanSpamInitialise, EngineMessagesGoToTheLogFileOnlyWhenItIsUsable) {
    const char* pszBehaviour = "log 7 a pattern gave up\n";
    {
        FakeEngine engine("full", pszBehaviour);
        CVH_UT_ScanSpam binding(nullptr);
        ASSERT_EQ(binding.Initialise(CVH_UT_String(engine.Dir().c_str()), FALSE), NOERROR);
        EXPECT_EQ(binding.IsLogFileUsable(), 1u);
        EXPECT_TRUE(fs::is_regular_file(engine.File("zbx.log")));
        std::string h = std::to_string(binding.GetPolicyHandle());
        // The double sends the message with the path "/engine/default.log", and the binding has to
        // forward it with its own zbx.log instead. The bracketed "%s" shows that the engine's text
        // is passed as an argument, so a percent sign in it is not taken for a format.
        EXPECT_NE(engine.Calls().find("logging_impl " + h + " " + engine.Dir() + "/zbx.log 2 config 7 [%s] " +
                                      "a pattern gave up\n"),
                  std::string::npos)
            << engine.Calls();
    }
    {
        FakeEngine engine("full", pszBehaviour);
        fs::create_directory(engine.File("zbx.log")); // a log file that cannot be opened
        CVH_UT_ScanSpam binding(nullptr);
        ASSERT_EQ(binding.Initialise(CVH_UT_String(engine.Dir().c_str()), FALSE), NOERROR);
        // An unusable log file does not make Initialise fail. It is merely reported here, and the
        // messages are no longer forwarded.
        EXPECT_EQ(binding.IsLogFileUsable(), 0u);
        EXPECT_EQ(engine.Calls().find("logging_impl"), std::string::npos);
    }
}

// --- Scanning and versions against the scripted double ------------------------------------------------

class ScanSpamScripted : public ScanSpamTest {
  protected:
    ScanSpamScripted() : ScanSpamTest({{"TALVEX_ZBX_SCAN_TIMEOUT", "42"}}) {}

    // Can be called several times in one test, each time with a new engine directory. The ASSERT
    // ends only this helper, not the test that called it.
    void Start(const std::string& behaviour) {
        // The old binding goes before its engine directory is replaced, because its destructor
        // still calls into the library, which writes to that directory.
        m_pBinding.reset();
        m_pEngine = std::make_unique<FakeEngine>("full", behaviour);
        m_pBinding = std::make_unique<CVH_UT_ScanSpam>(nullptr);
        ASSERT_EQ(m_pBinding->Initialise(CVH_UT_String(m_pEngine->Dir().c_str()), FALSE), NOERROR);
    }
    void TearDown() override {
        // Same order as in Start: the binding first, then the directory its library writes to, and
        // both before the instance of the base class.
        m_pBinding.reset();
        m_pEngine.reset();
    }

    std::unique_ptr<FakeEngine> m_pEngine;
    std::unique_ptr<CVH_UT_ScanSpam> m_pBinding;
};

TEST_F(ScanSpamScripted, CollectsTheVersionTheScoreAndEveryRuleInTheOrderReported) {
    // The bytes E2 80 93 are an en dash in UTF-8. The double widens it to UTF-16 for the callback,
    // and it has to come back as the same three bytes.
    Start("overall Checker-3.1 1.7\nrule A 1.2 First rule \xE2\x80\x93 wide\nrule B 0.5 Second rule\n");
    CVH_NS_ScanSpamData data;
    const std::string text = "Subject: two rules\r\n\r\nbody\r\n";
    ASSERT_EQ(m_pBinding->ScanText(text.c_str(), &data), NOERROR);

    EXPECT_EQ(Narrow(data.m_strCheckerVersion), "Checker-3.1");
    EXPECT_DOUBLE_EQ(data.m_dScore, 1.7);
    ASSERT_EQ(data.m_wRuleCount, 2);
    EXPECT_EQ(Narrow(data.m_strRuleSummary), "A=1.200| B=0.500");
    ASSERT_NE(data.m_ppRuleDetails, nullptr);
    std::vector<std::string> details;
    // Two rules with three texts each give six entries. The count was asserted before, so the
    // indexes are valid.
    for (int i = 0; i < 6; ++i)
        details.push_back(Narrow(*data.m_ppRuleDetails[i]));
    EXPECT_EQ(details, (std::vector<std::string>{"1.200", "A", "First rule \xE2\x80\x93 wide", "0.500", "B",
                                                 "Second rule"}));

    std::string calls = m_pEngine->Calls();
    // Skips the calls made by Initialise; only those belonging to the scan are compared.
    size_t at = calls.find("scanner_new ");
    ASSERT_NE(at, std::string::npos);
    std::string scan = calls.substr(at);
    std::istringstream lines(scan);
    std::string l1, l2, l3, l4, l5, l6;
    std::getline(lines, l1), std::getline(lines, l2), std::getline(lines, l3), std::getline(lines, l4),
        std::getline(lines, l5), std::getline(lines, l6);
    // The scanner handle is known only from the log, so it is cut out of the second line:
    // "scanner_context 102 set" yields "102". The lines that follow must all name the same handle.
    std::string s = l2.substr(std::string("scanner_context ").size());
    s = s.substr(0, s.find(' '));
    EXPECT_EQ(l1, "scanner_new " + std::to_string(m_pBinding->GetPolicyHandle()));
    EXPECT_EQ(l2, "scanner_context " + s + " set");
    EXPECT_EQ(l3, "scanner_timeout " + s + " 42");
    // The length handed to the engine is that of the text alone, 28 bytes here, without the
    // terminator.
    EXPECT_EQ(l4, "scan_data " + s + " " + std::to_string(text.size()));
    EXPECT_EQ(l5, "scan " + s);
    EXPECT_EQ(l6, "scanner_delete " + s);
}

TEST_F(ScanSpamScripted, AScanWithoutRulesLeavesTheRuleFieldsAsTheyWere) {
    Start("overall v 0.0\n");
    CVH_NS_ScanSpamData data;
    void* pSentinel = std::malloc(16);
    // A recognisable non-null pointer makes an untouched field distinguishable from one that was
    // set to null.
    data.m_ppRuleDetails = static_cast<CVH_UT_String**>(pSentinel);
    ASSERT_EQ(m_pBinding->ScanText("Subject: nothing\r\n\r\n", &data), NOERROR);
    EXPECT_EQ(data.m_wRuleCount, 0);
    EXPECT_TRUE(data.m_strRuleSummary.IsEmpty());
    EXPECT_EQ(static_cast<void*>(data.m_ppRuleDetails), pSentinel);
}

TEST_F(ScanSpamScripted, ScoresAreRoundedToThreeDecimals) {
    // Covers rounding down, rounding up to a whole number and a negative score that rounds to
    // zero. In the last case the number compares equal to 0.0, as negative zero does, while its
    // text keeps the sign: "-0.000".
    struct Case {
        const char* pszScore;
        double dExpected;
        const char* pszRuleText;
    } cases[] = {{"4.99949", 4.999, "4.999"},
                 {"4.9996", 5.0, "5.000"},
                 {"-0.0004", 0.0, "-0.000"},
                 {"12.3456", 12.346, "12.346"}};
    for (const Case& c : cases) {
        // Sends the same number as the overall score and as the score of a rule, because the two
        // take different ways through the callbacks.
        Start(std::string("overall v ") + c.pszScore + "\nrule R " + c.pszScore + " r\n");
        CVH_NS_ScanSpamData data;
        ASSERT_EQ(m_pBinding->ScanText("x", &data), NOERROR);
        EXPECT_EQ(data.m_dScore, c.dExpected) << c.pszScore;
        ASSERT_EQ(data.m_wRuleCount, 1);
        EXPECT_EQ(Narrow(*data.m_ppRuleDetails[0]), c.pszRuleText) << c.pszScore;
        EXPECT_EQ(Narrow(data.m_strRuleSummary), std::string("R=") + c.pszRuleText) << c.pszScore;
    }
}

TEST_F(ScanSpamScripted, ANullCheckerVersionEmptiesIt) {
    // The overall line still needs a word for the version, since the double reads that word before
    // the score. The flag only makes it pass null to the callback.
    Start("null_version\noverall v 2.0\n");
    CVH_NS_ScanSpamData data;
    // Filled beforehand, so the test can tell emptying the field from leaving it alone.
    data.m_strCheckerVersion = "old";
    ASSERT_EQ(m_pBinding->ScanText("x", &data), NOERROR);
    EXPECT_TRUE(data.m_strCheckerVersion.IsEmpty());
    EXPECT_DOUBLE_EQ(data.m_dScore, 2.0);
}

TEST_F(ScanSpamScripted, ScanFailuresGiveTheirStatus) {
    {
        Start("no_scanner\n");
        CVH_NS_ScanSpamData data;
        EXPECT_EQ(m_pBinding->ScanText("x", &data), VHERR_SPAM_NO_SCANNER);
        // No scanner was created, so there is no handle to delete.
        EXPECT_EQ(m_pEngine->Calls().find("scanner_delete"), std::string::npos);
    }
    {
        // What the callbacks wrote before the failure stays.
        Start("fail_scan\noverall v 3.25\nrule A 3.25 a\n");
        CVH_NS_ScanSpamData data;
        EXPECT_EQ(m_pBinding->ScanText("x", &data), VHERR_SPAM_SCAN_FAILED);
        EXPECT_DOUBLE_EQ(data.m_dScore, 3.25);
        EXPECT_EQ(data.m_wRuleCount, 1);
        // A failed scan gives its scanner back exactly once, just like a successful one.
        EXPECT_EQ(Count(m_pEngine->Calls(), "scanner_delete"), 1u);
    }
    {
        Start("overall v 1\n");
        CVH_NS_ScanSpamData data;
        EXPECT_EQ(m_pBinding->ScanText(nullptr, &data), VHERR_NULL_POINTER);
        EXPECT_EQ(m_pBinding->ScanText("x", nullptr), VHERR_NULL_POINTER);
        // Null arguments are turned down before the engine is asked for a scanner.
        EXPECT_EQ(m_pEngine->Calls().find("scanner_new"), std::string::npos);
    }
}

TEST_F(ScanSpamScripted, VersionsAreReadFromFreshPreferences) {
    // In dotted form the part below one thousand is separated off: 2005 gives "2.005", and 315
    // gives "0.315". A version missing from the script makes the engine answer no, which reads as
    // "unknown" without affecting the other one. Without preferences both are unknown.
    struct Case {
        const char* pszBehaviour;
        BOOL bDotted;
        const char* pszEngine;
        const char* pszRules;
    } cases[] = {
        {"engine_version 2005\nrules_version 315\n", TRUE, "2.005", "0.315"},
        {"engine_version 2005\nrules_version 315\n", FALSE, "2005", "315"},
        {"engine_version 1001\n", TRUE, "1.001", "unknown"},
        {"rules_version 1001\n", FALSE, "unknown", "1001"},
        {"no_prefs\nengine_version 2005\nrules_version 315\n", TRUE, "unknown", "unknown"},
    };
    for (const Case& c : cases) {
        Start(c.pszBehaviour);
        // The old contents must be replaced in every case, also where the version cannot be read.
        CVH_UT_String strEngine("old"), strRules("old");
        m_pBinding->GetVersions(strEngine, strRules, c.bDotted);
        EXPECT_EQ(Narrow(strEngine), c.pszEngine) << c.pszBehaviour;
        EXPECT_EQ(Narrow(strRules), c.pszRules) << c.pszBehaviour;
        std::string calls = m_pEngine->Calls();
        bool bPrefs = std::string(c.pszBehaviour).find("no_prefs") == std::string::npos;
        // Both records start zeroed; the preferences handle is given back.
        EXPECT_EQ(Count(calls, " 0 0\n"), bPrefs ? 2u : 0u) << calls;
        EXPECT_EQ(Count(calls, "prefs_delete"), bPrefs ? 1u : 0u) << calls;
    }
}

// --- The rule set text against the scripted double ----------------------------------------------------

TEST_F(ScanSpamScripted, RulesTextIsFetchedInUpToThreeBufferSizes) {
    // Each attempt adds 16384 characters to the buffer: 131072, 147456, 163840. The text needs one
    // more place for its terminator, so 131071 characters fit the first buffer, 160000 need the
    // third, and 163840 fit none. If the default rules cannot be restored, nothing is fetched.
    struct Case {
        const char* pszBehaviour;
        STATUS expected;
        std::vector<std::string> capacities;
    } cases[] = {
        {"rules_size 100\n", NOERROR, {"131072"}},
        {"rules_size 131071\n", NOERROR, {"131072"}},
        {"rules_size 131362\n", NOERROR, {"131072", "147456"}}, // a full distribution rule set
        {"rules_size 160000\n", NOERROR, {"131072", "147456", "163840"}},
        {"rules_size 163840\n", VHERR_SPAM_NO_RULES_TEXT, {"131072", "147456", "163840"}},
        {"no_restore\nrules_size 100\n", VHERR_SPAM_NO_DEFAULT_RULES, {}},
        {"no_prefs\n", VHERR_SPAM_NO_PREFS, {}},
    };
    for (const Case& c : cases) {
        Start(c.pszBehaviour);
        EXPECT_EQ(m_pBinding->LoadRulesText(), c.expected) << c.pszBehaviour;
        std::vector<std::string> capacities;
        // The capacity is the last word of each "rules_wide" line; collecting it shows how many
        // attempts were made and in which order.
        for (const std::string& line : m_pEngine->CallLines())
            if (line.rfind("rules_wide ", 0) == 0)
                capacities.push_back(line.substr(line.rfind(' ') + 1));
        EXPECT_EQ(capacities, c.capacities) << c.pszBehaviour;
        bool bPrefs = std::string(c.pszBehaviour).find("no_prefs") == std::string::npos;
        EXPECT_EQ(Count(m_pEngine->Calls(), "prefs_delete"), bPrefs ? 1u : 0u) << c.pszBehaviour;
        // The default rules are restored once for all attempts, not again for each larger buffer.
        EXPECT_EQ(Count(m_pEngine->Calls(), "restore_default_rules"), bPrefs ? 1u : 0u) << c.pszBehaviour;

        // What is kept reads as rules only when it was fetched.
        CVH_UT_String a, b, d, e, f;
        double dScore = 1;
        // Where the fetch succeeds the text is blanks alone, which make no rule. NextRule
        // therefore answers 1 in every case here, fetched or not.
        EXPECT_EQ(m_pBinding->NextRule(a, b, d, &dScore, e, f), 1u) << c.pszBehaviour;
    }
}

TEST_F(ScanSpamScripted, RulesTextReadsAsTrimmedLinesSixToARule) {
    // The tab after the first name and the carriage return after its description have to be
    // trimmed by the binding. The "-" stands for an empty line, here in the place of the second
    // rule's score, which then reads as 0. The 15 lines make two full rules and three lines left
    // over.
    Start("rules_line  RULE_ONE \t\n"
          "rules_line First rule\r\n"
          "rules_line body\n"
          "rules_line 2.5\n"
          "rules_line /one/i\n"
          "rules_line 1001\n"
          "rules_line RULE_TWO\n"
          "rules_line Second rule\n"
          "rules_line header\n"
          "rules_line -\n"
          "rules_line Subject =~ /two/\n"
          "rules_line 1001\n"
          "rules_line RULE_PART\n"
          "rules_line an incomplete rule\n"
          "rules_line body\n");
    ASSERT_EQ(m_pBinding->LoadRulesText(), NOERROR);
    struct Expected {
        const char *pszName, *pszDescription, *pszApplyTo;
        double dScore;
        const char *pszRule, *pszVersion;
    } expected[] = {{"RULE_ONE", "First rule", "body", 2.5, "/one/i", "1001"},
                    {"RULE_TWO", "Second rule", "header", 0.0, "Subject =~ /two/", "1001"}};
    // All outputs start with values that no rule contains, so an output that NextRule fails to
    // write is noticed.
    CVH_UT_String strName("x"), strDescription("x"), strApplyTo("x"), strRule("x"), strVersion("x");
    double dScore = -1;
    for (const Expected& e : expected) {
        ASSERT_EQ(m_pBinding->NextRule(strName, strDescription, strApplyTo, &dScore, strRule, strVersion),
                  0u);
        EXPECT_EQ(Narrow(strName), e.pszName);
        EXPECT_EQ(Narrow(strDescription), e.pszDescription);
        EXPECT_EQ(Narrow(strApplyTo), e.pszApplyTo);
        EXPECT_DOUBLE_EQ(dScore, e.dScore);
        EXPECT_EQ(Narrow(strRule), e.pszRule);
        EXPECT_EQ(Narrow(strVersion), e.pszVersion);
    }
    // Three lines of a rule are no rule: every output is emptied.
    EXPECT_EQ(m_pBinding->NextRule(strName, strDescription, strApplyTo, &dScore, strRule, strVersion), 1u);
    for (const CVH_UT_String* p : {&strName, &strDescription, &strApplyTo, &strRule, &strVersion})
        EXPECT_TRUE(p->IsEmpty());
    EXPECT_EQ(dScore, 0.0);

    // Fetching again starts from the first rule.
    ASSERT_EQ(m_pBinding->LoadRulesText(), NOERROR);
    ASSERT_EQ(m_pBinding->NextRule(strName, strDescription, strApplyTo, &dScore, strRule, strVersion), 0u);
    // The read position had already passed the last rule, so getting the first one again shows
    // that a new fetch resets it.
    EXPECT_EQ(Narrow(strName), "RULE_ONE");
}

TEST_F(ScanSpamScripted, RulesLinesEndAtTheLastCharacterOfTheText) {
    // A last line without a line end is read; a one-character rest after the last line end is not.
    Start("rules_line first\nrules_raw second\n");
    ASSERT_EQ(m_pBinding->LoadRulesText(), NOERROR);
    std::vector<std::string> lines;
    // The string is emptied between reads, so each collected entry holds what its own read
    // delivered.
    for (CVH_UT_String strLine; m_pBinding->ReadRulesLine(strLine) == 0; strLine.Empty())
        lines.push_back(Narrow(strLine));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));

    Start("rules_line first\nrules_raw x\n");
    ASSERT_EQ(m_pBinding->LoadRulesText(), NOERROR);
    lines.clear();
    for (CVH_UT_String strLine; m_pBinding->ReadRulesLine(strLine) == 0; strLine.Empty())
        lines.push_back(Narrow(strLine));
    EXPECT_EQ(lines, (std::vector<std::string>{"first"}));
}

TEST_F(ScanSpamScripted, WithoutAPolicyBothVersionsAreUnknown) {
    // This binding was never initialised, so there is neither a library nor a policy to ask.
    // GetVersions still has to replace both strings.
    CVH_UT_ScanSpam binding(nullptr);
    CVH_UT_String strEngine("x"), strRules("y");
    binding.GetVersions(strEngine, strRules, TRUE);
    EXPECT_EQ(Narrow(strEngine), "unknown");
    EXPECT_EQ(Narrow(strRules), "unknown");
}

} // namespace

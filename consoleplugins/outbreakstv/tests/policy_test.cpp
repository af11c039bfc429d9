// Outbreak policies from the console: chunks joined into rule texts, rules read from their fields,
// only installable rules written as the new rule file, and the service's reload event set.
#include "consoleplugins/outbreakstv/ObPolicy.h"
#include "outbreak/rules/ObRuleFile.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wide_text.h"
#include "winrt/kernel.h"
#include "winrt/resources.h"
#include "winrt/synchapi.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using testsupport::Wide;

namespace {

// Numbers are kept as text too and converted in Answer. The map is global because Answer is a
// plain function without a context argument, so SetUp has to clear it between tests.
std::map<std::pair<std::string, std::string>, std::string> g_policy;

// Stands in for the console's policy lookup. An unset value gives FALSE; *size is read as the
// buffer's capacity and is not changed.
BOOL Answer(const char*, const char* section, const char* name, void* buffer, DWORD type, DWORD* size) {
    auto found = g_policy.find({section, name});
    if (found == g_policy.end())
        return FALSE;
    // Type 1 is a number, copied as four raw bytes; EventCount and KeyCount are stored for such
    // reads.
    if (type == 1) {
        int32_t number = std::stoi(found->second);
        std::memcpy(buffer, &number, sizeof(number));
        return TRUE;
    }
    std::strncpy(static_cast<char*>(buffer), found->second.c_str(), *size - 1);
    return TRUE;
}

// The D:\old directory differs from the C:\Talvex paths in modules_, yet these rules must count as
// installable, so a match cannot depend on the directory.
const char kTrigger[] =
    "Talvex,D:\\old\\VHQObTrg.dll,Identical attachment, ,V,Pre,Init,Check,Un,New,Show,Reset,V,3,1";
const char kAction[] = "Talvex,D:\\old\\vhxobact.dll,V,Block,PreDo,Undo, ,0,1,";
const char kUnknownAction[] = "Other,D:\\old\\gone.dll,V,Block,PreDo,Undo, ,0,1,";
const char kNotify[] = "Talvex,D:\\old\\notify.dll,Office hours, ,V,ALERT_DoNotify,NODATA";

std::string RuleText(const std::string& name, const std::string& trigger,
                     const std::vector<std::string>& actions) {
    // Labels and values alternate, and each count comes before its list. The action count is taken
    // from the vector so that it agrees with the items appended below.
    std::string text = "R|DisplayName|" + name + "|FingerPrint|fp" + name +
                       "|Priority|3|ReactionMode|1|GenerateReport|0|Enabled|1|Triggers|1|TriggerList|" +
                       trigger + "|Actions|" + std::to_string(actions.size()) + "|ActionList";
    for (const std::string& action : actions)
        text += "|" + action;
    return text + "|Notify|1|NotifyList|" + kNotify;
}

// The rule as the console sends it: quoted chunks of at most 40 characters.
void PutRule(int index, const std::string& text) {
    const std::string section = "IniEventSection" + std::to_string(index);
    int chunks = 0;
    // A text of 100 characters becomes chunks of 40, 40 and 20 under IniEventKey0 to IniEventKey2,
    // and KeyCount is 3. The cuts ignore the '|' fields, so a field may span two chunks.
    for (size_t at = 0; at < text.size(); at += 40, ++chunks)
        g_policy[{section, "IniEventKey" + std::to_string(chunks)}] = "\"" + text.substr(at, 40) + "\"";
    g_policy[{section, "KeyCount"}] = std::to_string(chunks);
}

class ObPolicyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_policy.clear();
        // Opened as a data file, the library supplies resources without being started as code.
        module_ = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/OUTBREAKStv.so").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
        // Manual reset and initially unset: once the policy code sets it, it stays set until the
        // test looks. It has to exist before Enforce runs.
        event_ = CreateEventW(nullptr, TRUE, FALSE, kObReloadEvent);
        ASSERT_NE(event_, nullptr);
    }
    void TearDown() override {
        CloseHandle(event_);
        FreeLibrary(module_);
    }
    std::string FileText() const {
        std::ifstream in(dir_ / "ObRules.ini");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The directory is passed with a trailing slash here, while LoadRule and LoadRuleCount get it
    // without one.
    BOOL Enforce() {
        return ObEnforcePolicy("OUTBREAK0000", Answer, modules_, Wide(dir_.Path() + "/"), module_);
    }

    testsupport::TempDir dir_{"obpolicy"};
    HMODULE module_ = nullptr;
    HANDLE event_ = nullptr;
    ObModules modules_{
        {u"C:\\Talvex\\VHQObTrg.dll"}, {u"C:\\Talvex\\vhxobact.dll"}, {u"C:\\Talvex\\notify.dll"}};
};

TEST_F(ObPolicyTest, OnlyInstallableRulesAreWrittenAndTheServiceIsTold) {
    // An earlier file with more rules: none of them may stay.
    std::ofstream(dir_ / "ObRules.ini") << "[Event2]\nDisplayName=stale\n[Events]\nEventCount=3\n";
    // Four rules are announced, indexes 0 to 3, of which only 0 and 3 can be installed.
    g_policy[{"IniEventSection", "EventCount"}] = "4";
    PutRule(0, RuleText("first", kTrigger, {kAction, kUnknownAction}));
    g_policy[{"IniEventSection1", "KeyCount"}] = "0"; // no text: skipped, not the rule before again
    // This trigger's file name differs from the offered one in letter case, and its first field is
    // Other; the rule must be left out.
    PutRule(2, RuleText("unknown", "Other,D:\\x\\VHQOBTRG.dll,T, ,V,P,I,C,U,N,S,R,V,3,1", {kAction}));
    PutRule(3, RuleText("third", kTrigger, {kAction}));
    ASSERT_TRUE(Enforce());

    EXPECT_EQ(obrules::LoadRuleCount(Wide(dir_.Path()), module_), 2);
    obrules::RuleItem first, third;
    ASSERT_TRUE(obrules::LoadRule(first, 0, Wide(dir_.Path()), module_));
    // Written rules are numbered afresh without gaps: the console's rule 3 is read back as rule 1.
    ASSERT_TRUE(obrules::LoadRule(third, 1, Wide(dir_.Path()), module_));
    EXPECT_EQ(first.displayName, u"first");
    EXPECT_EQ(first.fingerPrint, u"fpfirst");
    EXPECT_EQ(first.priority, 3u);
    EXPECT_EQ(first.reactionMode, 1);
    EXPECT_EQ(first.generateReport, 0);
    ASSERT_EQ(first.Actions().Count(), 1u) << "the unknown action is pruned";
    // The path stays as the console sent it and is not replaced by the installed module's path.
    EXPECT_EQ(first.Actions().At(0).pluginPath, u"D:\\old\\vhxobact.dll");
    EXPECT_EQ(first.Triggers().At(0).triggerName, u"Identical attachment");
    EXPECT_EQ(third.displayName, u"third");
    EXPECT_EQ(FileText().find("stale"), std::string::npos) << FileText();
    EXPECT_EQ(FileText().find("Event2"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ObRules.ini.new"));
    // A zero timeout only tests the state, so the event must already be set when Enforce returns.
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
}

TEST_F(ObPolicyTest, AnEmptyPolicyWritesNoRulesAndStillReloads) {
    // Not even EventCount is set, so the lookup fails; that counts as zero rules, not as an error.
    ASSERT_TRUE(Enforce());
    EXPECT_EQ(obrules::LoadRuleCount(Wide(dir_.Path()), module_), 0);
    EXPECT_NE(FileText().find("EventCount=0"), std::string::npos) << FileText();
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
}

TEST(ObPolicyRules, ChunksLoseTheirQuotesAndStayInTheRoom) {
    // The first and last characters go whatever they are, so the one-character chunk "x" adds
    // nothing. A '|' inside a chunk is kept.
    EXPECT_EQ(ObJoinChunks({"\"ab\"", "\"c|d\"", "x"}), "abc|d");
    std::string joined =
        ObJoinChunks({"\"" + std::string(3000, 'a') + "\"", "\"" + std::string(3000, 'b') + "\""});
    // 6000 characters are cut to 4095, leaving one place of the room for a terminator. The seam
    // stays at 3000: index 2999 is the last 'a' and 3000 the first 'b'.
    EXPECT_EQ(joined.size(), kObRuleRoom - 1);
    EXPECT_EQ(joined.substr(2999, 2), "ab");
}

TEST(ObPolicyRules, FieldsByPositionAndCountsZero) {
    obrules::RuleItem rule;
    // The leading labels are replaced by x and k to show that position decides: counting from 0,
    // field 2 is the name, 6 the priority and 12 the enabled flag. A count of 0 is followed
    // directly by the next label, with no list label between.
    ASSERT_TRUE(ObParsePolicyRule("x|k|Name|k|fp|k|7|k|2|k|1|k|0|Triggers|0|Actions|0|Notify|0", rule));
    EXPECT_EQ(rule.displayName, u"Name");
    EXPECT_EQ(rule.priority, 7u);
    EXPECT_EQ(rule.reactionMode, 2);
    EXPECT_EQ(rule.enabled, 0);
    EXPECT_EQ(rule.Triggers().Count(), 0u);
    EXPECT_FALSE(ObIsRuleInstallable(rule, ObModules{}));
    obrules::RuleItem empty;
    EXPECT_FALSE(ObParsePolicyRule("", empty));
    // U+0100 is 256, the first value that no longer fits a byte.
    EXPECT_EQ(ObNarrow(u"a\u0100b"), "a?b");
}

} // namespace

// The anti-spam settings of the engine binding: the notes.ini settings, the settings record built from
// the server anti-spam document and its copies, and the lists and disabled rules reaching the engine.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "tests/fixtures/holding_thread.h"
#include "ConfigMgr/tests/config_fixture.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "antispam/CVH_NS_ScanSpamData.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "base/diag/CVH_UT_Session.h"
#include "antispam/CVH_UT_SpamSettings.h"
#include "base/diag/CVH_UT_Status.h"
#include "tests/fixtures/nsf_fixture.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

namespace fs = std::filesystem;
using nsftest::Native;

// One item of a server anti-spam document as a test writes it.
struct Field {
    // Both vectors exist in every Field, but wType decides which one Doc reads: texts for the two
    // text types, numbers for anything else. The other one stays empty.
    std::string strName;
    WORD wType;
    std::vector<std::u16string> texts;
    std::vector<double> numbers;
};

// The item type follows from the number of values: exactly one gives CM_ITEM_TEXT, none or several
// give CM_ITEM_TEXTLIST. So {u"1"} is a plain text item while {u"0", u"1"} is a list. The type is
// worked out before the values are moved away.
Field TextField(const std::string& strName, std::vector<std::u16string> values) {
    const WORD wType = values.size() == 1 ? CM_ITEM_TEXT : CM_ITEM_TEXTLIST;
    return {strName, wType, std::move(values), {}};
}

// Same rule as for texts: {7.5} becomes CM_ITEM_NUMBER, {12.25, 3.0} becomes CM_ITEM_NUMBERLIST.
Field NumberField(const std::string& strName, std::vector<double> values) {
    const WORD wType = values.size() == 1 ? CM_ITEM_NUMBER : CM_ITEM_NUMBERLIST;
    return {strName, wType, {}, std::move(values)};
}

// A new document, for the binding to take.
CVH_CM_Config* Doc(const std::vector<Field>& fields) {
    // Held by a smart pointer while items are added, so an exception on the way does not leak the
    // half-built document. The raw pointer leaves only at the end, and whoever receives it owns
    // it.
    auto pDoc = std::make_unique<CVH_CM_Config>();
    for (const Field& field : fields) {
        std::unique_ptr<CVH_CM_Item> pItem;
        if (field.wType == CM_ITEM_TEXT || field.wType == CM_ITEM_TEXTLIST) {
            std::vector<CVH_UT_String> strings;
            for (const std::u16string& text : field.texts)
                strings.emplace_back(text.c_str());
            // The pointers are taken in a second loop, once strings has its final size. Taking
            // them while it still grows would leave them dangling after a reallocation.
            std::vector<CVH_UT_String*> pointers;
            for (CVH_UT_String& str : strings)
                pointers.push_back(&str);
            pItem = std::make_unique<CVH_CM_Item>(CVH_UT_String(field.strName.c_str()), field.wType,
                                                  pointers.data(), WORD(pointers.size()));
        } else {
            pItem = std::make_unique<CVH_CM_Item>(CVH_UT_String(field.strName.c_str()), field.wType,
                                                  field.numbers.data(), WORD(field.numbers.size()));
        }
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and
        // this one returns the document.
        EXPECT_EQ(pDoc->AppendItem(pItem.get()), NOERROR);
        // From the append on the document owns the item. Without the release the smart pointer
        // would delete it at the end of this round and the document would be left with a dangling
        // pointer.
        pItem.release();
    }
    return pDoc.release();
}

// The settings record as a test expects it; the defaults are the reset values.
struct Expected {
    // Tests name only the members that differ from a reset record, so a changed default here
    // changes what nearly all the tests expect. Designated initialisers must follow the
    // declaration order; keep it when adding a member.
    DWORD dwEnabled = 0;
    WORD wMarkLevel = 0;
    // An unset threshold is very high and not 0. That is why a discard threshold of 15 pulls an
    // unset mark threshold down: 90000 is above 15, so 15 is what the record then shows.
    double dMarkThreshold = 90000.0;
    WORD wDiscardLevel = 0;
    double dDiscardThreshold = 90000.0;
    std::vector<WORD> pass = {0, 0, 0};
    // Five slots although a document fills at most four, so the last one is 0 in all expected
    // records.
    std::vector<WORD> mark = {0, 0, 0, 0, 0};
    std::string strPrefix = "";
    WORD wDiscardOption = 0;
};

// Compares member by member so that a failure names both the member and the case. The fatal checks
// leave only this helper, not the calling test.
void ExpectSettings(const CVH_UT_SpamSettings* pSettings, const Expected& expected,
                    const std::string& label) {
    ASSERT_NE(pSettings, nullptr) << label;
    EXPECT_EQ(pSettings->dwEnabled, expected.dwEnabled) << label;
    EXPECT_EQ(pSettings->wMarkLevel, expected.wMarkLevel) << label;
    EXPECT_DOUBLE_EQ(pSettings->dMarkThreshold, expected.dMarkThreshold) << label;
    EXPECT_EQ(pSettings->wDiscardLevel, expected.wDiscardLevel) << label;
    EXPECT_DOUBLE_EQ(pSettings->dDiscardThreshold, expected.dDiscardThreshold) << label;
    // The record holds plain arrays. Copying them into vectors compares the contents and not the
    // addresses, and prints the elements on a failure. The lengths 3 and 5 must match the arrays
    // of the record.
    EXPECT_EQ(std::vector<WORD>(pSettings->wPassThroughOptions, pSettings->wPassThroughOptions + 3),
              expected.pass)
        << label;
    EXPECT_EQ(std::vector<WORD>(pSettings->wMarkOptions, pSettings->wMarkOptions + 5), expected.mark)
        << label;
    // Fatal, since the next line dereferences the pointer. A record without a prefix is expected
    // to hold an empty string, not a null pointer.
    ASSERT_NE(pSettings->pstrSubjectPrefix, nullptr) << label;
    EXPECT_EQ(Native(*pSettings->pstrSubjectPrefix), expected.strPrefix) << label;
    EXPECT_EQ(pSettings->wDiscardOption, expected.wDiscardOption) << label;
}

// A copy of the binding's settings record, freed as the binding frees its copies.
struct SettingsCopy {
    // GetSettings can throw a DWORD when the settings mutex is not obtained. The constructor then
    // fails and the destructor does not run.
    explicit SettingsCopy(CVH_UT_ScanSpam& rScanSpam) { rScanSpam.GetSettings(&pSettings); }
    ~SettingsCopy() { CVH_UT_ScanSpam::FreeSettings(&pSettings); }
    // A copied holder would free the same record a second time.
    SettingsCopy(const SettingsCopy&) = delete;
    SettingsCopy& operator=(const SettingsCopy&) = delete;
    CVH_UT_SpamSettings* pSettings = nullptr;
};

// Every test on an instance of its own; the engine tests get an engine directory in it that links the
// built engine and its rules.
class ScanSpamSettingsTest : public ConfigTest {
  protected:
    // The library and the rules are links to the build output, while Profiles is a real directory
    // belonging to this test alone. Creating a link fails with an exception if it already exists,
    // so this can run only once per test, and so can InitialisedBinding.
    std::string MakeEngineDir() {
        const fs::path built = fs::path(TALVEX_BIN_DIR) / "antispam";
        const fs::path dir = fs::path(DataDir()) / "antispam";
        // This also creates the engine directory itself, which the links below need.
        fs::create_directories(dir / "Profiles");
        fs::create_symlink(built / "libspamassassin.so", dir / "libspamassassin.so");
        fs::create_directory_symlink(built / "Rules", dir / "Rules");
        return dir.string();
    }

    // The wait is handed to the constructor and applies to the settings mutex. A test that expects
    // a time-out passes a short one, the others keep the default.
    std::unique_ptr<CVH_UT_ScanSpam> InitialisedBinding(DWORD dwSettingsWait = VH_SPAM_MUTEX_WAIT) {
        auto pScanSpam = std::make_unique<CVH_UT_ScanSpam>(nullptr, dwSettingsWait);
        EXPECT_EQ(pScanSpam->Initialise(CVH_UT_String(MakeEngineDir().c_str()), FALSE), NOERROR);
        return pScanSpam;
    }

    // The rules that fired on the mail, as the binding reports them.
    static std::string FiredRules(CVH_UT_ScanSpam& rScanSpam, const std::string& strMail) {
        // A fresh result object for each scan, so no rule from an earlier scan can show up in the
        // summary.
        CVH_NS_ScanSpamData data;
        EXPECT_EQ(rScanSpam.ScanText(strMail.c_str(), &data), NOERROR);
        return Native(data.m_strRuleSummary);
    }

    // Has an effect only on bindings constructed afterwards, because the constructor reads the
    // values. Call it before creating the binding under test.
    static void SetIni(const char* pszKey, const std::string& strValue) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(pszKey), CVH_UT_String(strValue.c_str()));
    }
};

// The same address as in the From line of kMail below; the two must be changed together, as must
// the list entries in the tests.
const char16_t kSender[] = u"winner2024@prize-center.top";
// The blank line ends the headers. The engine tests depend on the sender for the lists and on the
// mail firing TVX_SUBJ_MONEY for the disabled rules.
const std::string kMail = "From: Prize Desk <winner2024@prize-center.top>\r\n"
                          "To: someone@acme.example\r\n"
                          "Subject: FREE CASH PRIZE\r\n"
                          "\r\n"
                          "You have won.\r\n";

// Whether the rule summary ("name=score" entries separated by "| ") names the rule.
bool Fired(const std::string& strRules, const std::string& strRule) {
    // The separator put in front lets the first entry match like the later ones, and the "="
    // closes the name. With "TVX_SUBJ_MONEY=2.0" neither "SUBJ_MONEY" nor "TVX_SUBJ" is found,
    // only the full name.
    return ("| " + strRules).find("| " + strRule + "=") != std::string::npos;
}

// --- notes.ini settings ---------------------------------------------------------------------------

TEST_F(ScanSpamSettingsTest, NotesIniSettingsAbsentTakeTheirDefaults) {
    // No key is set in this instance, so the values below are those the constructor falls back to.
    CVH_UT_ScanSpam scanSpam(nullptr);
    EXPECT_EQ(scanSpam.GetMaxMsgSize(), 40u);
    EXPECT_EQ(scanSpam.GetScanTimeout(), 60u);
    EXPECT_EQ(scanSpam.GetConnectionTimeout(), 1000u);
    EXPECT_EQ(scanSpam.GetConnectionRetries(), 5u);
    EXPECT_EQ(scanSpam.GetDebugDisplay(), 0u);
    EXPECT_TRUE(scanSpam.GetPolicyName().IsEmpty());
}

TEST_F(ScanSpamSettingsTest, NotesIniNumbersAreTakenAsThirtyTwoBitValues) {
    struct Case {
        const char* pszValue;
        // The columns stand in the same order as the keys in the loop below.
        DWORD dwMaxMsgSize, dwScanTimeout, dwConnectionTimeout, dwConnectionRetries, dwDebugDisplay;
    };
    // Text is read up to the first character that is no digit, so "12abc" gives 12. A result of 0
    // counts as not set and gives the default, which for the debug bits is 0 as well. Values too
    // large stop at 2147483647. With "-5" the debug bits keep the two's complement pattern:
    // 4294967296 - 5 = 0xFFFFFFFB.
    const Case cases[] = {
        {"0", 40, 60, 1000, 5, 0},
        {"", 40, 60, 1000, 5, 0},
        {"abc", 40, 60, 1000, 5, 0},
        {"7", 7, 7, 7, 7, 7},
        {"12abc", 12, 12, 12, 12, 12},
        {"70000", 70000, 70000, 70000, 70000, 70000}, // beyond 16 bits
        {"2147483647", 2147483647, 2147483647, 2147483647, 2147483647, 2147483647},
        {"99999999999", 2147483647, 2147483647, 2147483647, 2147483647, 2147483647},
        // A negative size, time-out or count has no meaning; the debug bits are bits.
        {"-5", 40, 60, 1000, 5, 0xFFFFFFFBu},
    };
    // All five keys get the text of the row, which overwrites what the row before left. The
    // binding must come after that, as it does not look at the keys again.
    for (const Case& c : cases) {
        for (const char* pszKey :
             {"TALVEX_ZBX_MAXMSGSIZE", "TALVEX_ZBX_SCAN_TIMEOUT", "TALVEX_ZBX_CONNECTION_TIMEOUT",
              "TALVEX_ZBX_CONNECTION_RETRIES", "TALVEX_ZBX_DEBUG_DISPLAY"})
            SetIni(pszKey, c.pszValue);
        CVH_UT_ScanSpam scanSpam(nullptr);
        EXPECT_EQ(scanSpam.GetMaxMsgSize(), c.dwMaxMsgSize) << c.pszValue;
        EXPECT_EQ(scanSpam.GetScanTimeout(), c.dwScanTimeout) << c.pszValue;
        EXPECT_EQ(scanSpam.GetConnectionTimeout(), c.dwConnectionTimeout) << c.pszValue;
        EXPECT_EQ(scanSpam.GetConnectionRetries(), c.dwConnectionRetries) << c.pszValue;
        EXPECT_EQ(scanSpam.GetDebugDisplay(), c.dwDebugDisplay) << c.pszValue;
    }
}

TEST_F(ScanSpamSettingsTest, NotesIniSettingsAreReadOnceByTheConstructor) {
    SetIni("TALVEX_ZBX_SCAN_TIMEOUT", "30");
    CVH_UT_ScanSpam scanSpam(nullptr);
    // Changed after the construction: were the value fetched at the call, the getter would return
    // 90.
    SetIni("TALVEX_ZBX_SCAN_TIMEOUT", "90");
    EXPECT_EQ(scanSpam.GetScanTimeout(), 30u);
}

TEST_F(ScanSpamSettingsTest, NotesIniPolicyNameIsReadIntoTwoHundredFiftySixBytes) {
    struct Case {
        std::string strValue;
        std::string strExpected;
    };
    // The buffer's 256 bytes include the terminating zero, so of 300 characters 255 remain. A
    // longer name is cut and not refused.
    const Case cases[] = {{"", ""}, {"Corp", "Corp"}, {std::string(300, 'p'), std::string(255, 'p')}};
    for (const Case& c : cases) {
        SetIni("TALVEX_ZBX_POLICY_NAME", c.strValue);
        CVH_UT_ScanSpam scanSpam(nullptr);
        // A failure shows the length of the value and not the value, which may be 300 characters
        // long.
        EXPECT_EQ(Native(scanSpam.GetPolicyName()), c.strExpected) << c.strValue.size();
    }
}

// --- The settings record ----------------------------------------------------------------------------

TEST_F(ScanSpamSettingsTest, ANewBindingHoldsTheResetRecordAndIsDisabled) {
    CVH_UT_ScanSpam scanSpam(nullptr);
    SettingsCopy copy(scanSpam);
    ExpectSettings(copy.pSettings, Expected{}, "new");
    EXPECT_EQ(scanSpam.IsEnabled(), 0u);
    // With no document held there is nothing to hand over, and the call says so with a null
    // pointer.
    EXPECT_EQ(scanSpam.TakeServerDoc(), nullptr);
}

// Levels 1, 2 and 3 stand for the thresholds 5, 10 and 15; level 4 takes the first number of the
// custom item. If that number is missing, is text or is NaN, or the level is anything else, level
// and threshold both stay at their reset values. Afterwards a mark threshold above the discard
// threshold is lowered to it: mark level 2 with discard level 1 gives 5 and not 10, while the mark
// level stays 2.
TEST_F(ScanSpamSettingsTest, DocumentItemsBecomeTheSettingsRecord) {
    struct Case {
        const char* pszLabel;
        std::vector<Field> fields;
        Expected expected;
    };
    // Option lists skip values they do not know and close the gap: mark options 3, 1, x, 2, 1, 4
    // become 3, 1, 2, 1. Duplicates are kept there, and the 4 comes too late for the four places,
    // so that row expects no prefix either. With option 4 taken, a missing prefix item gives
    // "Spam", but an item whose first value is empty gives an empty prefix.
    const Case cases[] = {
        {"empty document", {}, {}},
        {"enabled", {TextField("AS_Enabled", {u"1"})}, {.dwEnabled = 1}},
        {"enabled only by exactly 1", {TextField("AS_Enabled", {u"yes"})}, {}},
        {"enabled with a blank", {TextField("AS_Enabled", {u"1 "})}, {}},
        {"enabled by the first value only", {TextField("AS_Enabled", {u"0", u"1"})}, {}},
        {"item names are exact", {TextField("as_enabled", {u"1"})}, {}},
        {"enabled as a number is no text", {NumberField("AS_Enabled", {1.0})}, {}},
        {"mark level 1",
         {TextField("AS_MarkToleranceLevel", {u"1"})},
         {.wMarkLevel = 1, .dMarkThreshold = 5.0}},
        {"mark level 2",
         {TextField("AS_MarkToleranceLevel", {u"2"})},
         {.wMarkLevel = 2, .dMarkThreshold = 10.0}},
        {"mark level 3",
         {TextField("AS_MarkToleranceLevel", {u"3"})},
         {.wMarkLevel = 3, .dMarkThreshold = 15.0}},
        {"custom mark level",
         {TextField("AS_MarkToleranceLevel", {u"4"}), NumberField("AS_CustomMarkLevel", {7.5})},
         {.wMarkLevel = 4, .dMarkThreshold = 7.5}},
        {"custom mark level without its threshold", {TextField("AS_MarkToleranceLevel", {u"4"})}, {}},
        {"custom mark threshold given as text",
         {TextField("AS_MarkToleranceLevel", {u"4"}), TextField("AS_CustomMarkLevel", {u"7.5"})},
         {}},
        {"custom mark threshold not a number",
         {TextField("AS_MarkToleranceLevel", {u"4"}), NumberField("AS_CustomMarkLevel", {std::nan("")})},
         {}},
        {"custom threshold without level 4", {NumberField("AS_CustomMarkLevel", {7.5})}, {}},
        {"mark level 5", {TextField("AS_MarkToleranceLevel", {u"5"})}, {}},
        {"mark level low", {TextField("AS_MarkToleranceLevel", {u"low"})}, {}},
        {"mark level empty", {TextField("AS_MarkToleranceLevel", {u""})}, {}},
        // The unset mark threshold is lowered too; with mark level 0 it marks nothing.
        {"discard level 3",
         {TextField("AS_DiscardToleranceLevel", {u"3"})},
         {.dMarkThreshold = 15.0, .wDiscardLevel = 3, .dDiscardThreshold = 15.0}},
        {"custom discard level",
         {TextField("AS_DiscardToleranceLevel", {u"4"}), NumberField("AS_CustomDiscardLevel", {12.25, 3.0})},
         {.dMarkThreshold = 12.25, .wDiscardLevel = 4, .dDiscardThreshold = 12.25}},
        {"custom discard level without its threshold", {TextField("AS_DiscardToleranceLevel", {u"4"})}, {}},
        {"mark above discard is lowered to it",
         {TextField("AS_MarkToleranceLevel", {u"2"}), TextField("AS_DiscardToleranceLevel", {u"1"})},
         {.wMarkLevel = 2, .dMarkThreshold = 5.0, .wDiscardLevel = 1, .dDiscardThreshold = 5.0}},
        {"mark custom above a custom discard",
         {TextField("AS_MarkToleranceLevel", {u"3"}), TextField("AS_DiscardToleranceLevel", {u"4"}),
          NumberField("AS_CustomDiscardLevel", {12.0})},
         {.wMarkLevel = 3, .dMarkThreshold = 12.0, .wDiscardLevel = 4, .dDiscardThreshold = 12.0}},
        {"mark below discard stays",
         {TextField("AS_MarkToleranceLevel", {u"1"}), TextField("AS_DiscardToleranceLevel", {u"3"})},
         {.wMarkLevel = 1, .dMarkThreshold = 5.0, .wDiscardLevel = 3, .dDiscardThreshold = 15.0}},
        {"pass-through options in their order",
         {TextField("AS_EmailPassedThrough", {u"2", u"9", u"1", u"2"})},
         {.pass = {2, 1, 0}}},
        {"pass-through takes no mark-only option",
         {TextField("AS_EmailPassedThrough", {u"3", u"4", u"1"})},
         {.pass = {1, 0, 0}}},
        {"mark options at most four",
         {TextField("AS_MarkOptions", {u"3", u"1", u"x", u"2", u"1", u"4"})},
         {.mark = {3, 1, 2, 1, 0}}},
        {"mark option 4 without a prefix item",
         {TextField("AS_MarkOptions", {u"4"})},
         {.mark = {4, 0, 0, 0, 0}, .strPrefix = "Spam"}},
        {"mark option 4 with an empty prefix",
         {TextField("AS_MarkOptions", {u"1", u"4"}), TextField("AS_SubjectPrefix", {u"", u"[SPAM]"})},
         {.mark = {1, 4, 0, 0, 0}}},
        {"mark option 4 with a prefix",
         {TextField("AS_MarkOptions", {u"4"}), TextField("AS_SubjectPrefix", {u"[Werbung \u00FC]"})},
         {.mark = {4, 0, 0, 0, 0}, .strPrefix = "[Werbung \xC3\xBC]"}},
        {"prefix is read only for mark option 4",
         {TextField("AS_MarkOptions", {u"1"}), TextField("AS_SubjectPrefix", {u"[SPAM]"})},
         {.mark = {1, 0, 0, 0, 0}}},
        {"discard option", {TextField("AS_DiscardOptions", {u"1"})}, {.wDiscardOption = 1}},
        {"discard option only 1", {TextField("AS_DiscardOptions", {u"2", u"1"})}, {}},
    };
    for (const Case& c : cases) {
        // A new binding per row, so a row that sets nothing really shows the reset values and not
        // the remains of the previous one.
        CVH_UT_ScanSpam scanSpam(nullptr);
        // Without an engine the lists cannot be written, but the document is held and read.
        EXPECT_EQ(scanSpam.SetServerLists(Doc(c.fields)), VHERR_SPAM_NO_PREFS) << c.pszLabel;
        SettingsCopy copy(scanSpam);
        ExpectSettings(copy.pSettings, c.expected, c.pszLabel);
        // A document is held here, so the enabled state follows the record just read.
        EXPECT_EQ(scanSpam.IsEnabled(), c.expected.dwEnabled) << c.pszLabel;
        EXPECT_EQ(scanSpam.ArePrefsApplied(), 0u) << c.pszLabel;
    }
}

TEST_F(ScanSpamSettingsTest, ADocumentReadFromItsNoteKeepsTheAntiSpamNames) {
    // The custom level is added as a number item because as text it would be ignored. Its 7.5 lies
    // below the 15 of discard level 3 and so is not lowered.
    NOTEID id = AddConfig({{"Form", "VHXAntiSpamServer"},
                           {"AS_Enabled", "1"},
                           {"AS_MarkToleranceLevel", "4"},
                           {"AS_DiscardToleranceLevel", "3"},
                           {"AS_MarkOptions", "4"},
                           {"AS_SubjectPrefix", "*** SPAM ***"}},
                          {{"AS_CustomMarkLevel", TYPE_NUMBER, Number(7.5)}});
    auto pNote = OpenLoaded(id);
    CVH_UT_ScanSpam scanSpam(nullptr);
    // The configuration is created with new and not deleted here, as the binding takes it over.
    scanSpam.SetServerLists(new CVH_CM_Config(*pNote, FALSE, CVH_UT_String()));
    SettingsCopy copy(scanSpam);
    ExpectSettings(copy.pSettings,
                   {.dwEnabled = 1,
                    .wMarkLevel = 4,
                    .dMarkThreshold = 7.5,
                    .wDiscardLevel = 3,
                    .dDiscardThreshold = 15.0,
                    .mark = {4, 0, 0, 0, 0},
                    .strPrefix = "*** SPAM ***"},
                   "note");
}

TEST_F(ScanSpamSettingsTest, EveryDocumentRebuildsTheRecordFromTheResetValues) {
    CVH_UT_ScanSpam scanSpam(nullptr);
    // Sets as much as possible, so that anything surviving the second document would show. The
    // prefix "Spam" comes from option 4 without a prefix item.
    scanSpam.SetServerLists(
        Doc({TextField("AS_Enabled", {u"1"}), TextField("AS_MarkToleranceLevel", {u"1"}),
             TextField("AS_DiscardToleranceLevel", {u"2"}), TextField("AS_EmailPassedThrough", {u"1"}),
             TextField("AS_MarkOptions", {u"4"}), TextField("AS_DiscardOptions", {u"1"})}));
    SettingsCopy before(scanSpam);
    ExpectSettings(before.pSettings,
                   {.dwEnabled = 1,
                    .wMarkLevel = 1,
                    .dMarkThreshold = 5.0,
                    .wDiscardLevel = 2,
                    .dDiscardThreshold = 10.0,
                    .pass = {1, 0, 0},
                    .mark = {4, 0, 0, 0, 0},
                    .strPrefix = "Spam",
                    .wDiscardOption = 1},
                   "first document");

    // Only one item: the enabled flag, both levels, their thresholds, the prefix and the discard
    // option must all fall back.
    scanSpam.SetServerLists(Doc({TextField("AS_MarkOptions", {u"2"})}));
    SettingsCopy after(scanSpam);
    ExpectSettings(after.pSettings, {.mark = {2, 0, 0, 0, 0}}, "second document");
    // The copy taken before is the mail's own and does not change.
    ExpectSettings(before.pSettings,
                   {.dwEnabled = 1,
                    .wMarkLevel = 1,
                    .dMarkThreshold = 5.0,
                    .wDiscardLevel = 2,
                    .dDiscardThreshold = 10.0,
                    .pass = {1, 0, 0},
                    .mark = {4, 0, 0, 0, 0},
                    .strPrefix = "Spam",
                    .wDiscardOption = 1},
                   "earlier copy");
}

TEST_F(ScanSpamSettingsTest, ACopyOwnsItsPrefixAndFreeingClearsThePointer) {
    CVH_UT_ScanSpam scanSpam(nullptr);
    scanSpam.SetServerLists(
        Doc({TextField("AS_MarkOptions", {u"4"}), TextField("AS_SubjectPrefix", {u"[SPAM]"})}));
    // A raw pointer in place of SettingsCopy, since the test frees the record itself and looks at
    // the pointer afterwards.
    CVH_UT_SpamSettings* pFirst = nullptr;
    scanSpam.GetSettings(&pFirst);
    ASSERT_NE(pFirst, nullptr);
    *pFirst->pstrSubjectPrefix = "changed";
    SettingsCopy second(scanSpam);
    // Different addresses alone would not be enough; the text below also shows that the change
    // made through the first copy did not reach the binding's own record.
    EXPECT_NE(second.pSettings->pstrSubjectPrefix, pFirst->pstrSubjectPrefix);
    EXPECT_EQ(Native(*second.pSettings->pstrSubjectPrefix), "[SPAM]");
    CVH_UT_ScanSpam::FreeSettings(&pFirst);
    EXPECT_EQ(pFirst, nullptr);
    CVH_UT_ScanSpam::FreeSettings(&pFirst); // nothing left to free
    CVH_UT_ScanSpam::FreeSettings(nullptr);
    // A null target is accepted and there is nothing to return.
    scanSpam.GetSettings(nullptr);
}

TEST_F(ScanSpamSettingsTest, TheDocumentIsHeldUntilTakenOrReplaced) {
    CVH_UT_ScanSpam scanSpam(nullptr);
    // The address is kept to recognise the document when it is handed back. The binding owns it
    // from the next call until TakeServerDoc.
    CVH_CM_Config* pFirst = Doc({TextField("AS_Enabled", {u"1"})});
    scanSpam.SetServerLists(pFirst);
    EXPECT_EQ(scanSpam.IsEnabled(), 1u);
    // The same document again is kept, not deleted.
    scanSpam.SetServerLists(pFirst);
    // Had the binding deleted the old document before storing the same pointer, it would now hold
    // freed memory.
    EXPECT_EQ(scanSpam.IsEnabled(), 1u);
    // No document to take: the one held stays.
    EXPECT_EQ(scanSpam.SetServerLists(nullptr), VHERR_NULL_POINTER);
    EXPECT_EQ(scanSpam.IsEnabled(), 1u);

    // Taking the document passes ownership to the caller, so the smart pointer deletes it at the
    // end of the test.
    std::unique_ptr<CVH_CM_Config> pTaken(scanSpam.TakeServerDoc());
    EXPECT_EQ(pTaken.get(), pFirst);
    // Disabled at once, although the record still says 1: IsEnabled needs both a held document and
    // the flag.
    EXPECT_EQ(scanSpam.IsEnabled(), 0u);
    EXPECT_EQ(scanSpam.TakeServerDoc(), nullptr);
    // The record stays as it was read; only a held document makes it count.
    SettingsCopy copy(scanSpam);
    EXPECT_EQ(copy.pSettings->dwEnabled, 1u);
}

// --- The lists in the engine ------------------------------------------------------------------------

TEST_F(ScanSpamSettingsTest, WhiteListEntriesReachTheEngineInTheirAddressForm) {
    struct Case {
        std::u16string entry;
        bool bWhitelisted;
    };
    // From "Name <address>" the part in angle brackets is used, with the blanks around it removed,
    // and the comparison ignores case. A pattern such as *@prize-center.top covers the sender
    // through its domain.
    const Case cases[] = {
        {u"winner2024@prize-center.top", true},
        {u"  winner2024@prize-center.top\t", true},
        {u"Prize Desk <winner2024@prize-center.top>", true},
        {u" \"Desk, Prize\" < WINNER2024@prize-center.top > ", true},
        {u"*@prize-center.top", true},
        {u"Desk <*@prize-center.top>", true},
        // Only an address with a local part replaces the entry, which otherwise reaches the engine as it
        // is written and, here, matches no sender.
        {u"Desk <@prize-center.top>", false},
        {u"<>", false},
        {u"someone@acme.example", false},
        // An entry that does not convert is left out, not passed cut short to a glob matching everyone.
        {u"*\xD800@nowhere.example", false},
    };
    auto pScanSpam = InitialisedBinding();
    // Without a policy the lists could not be written and the rows below would say nothing about
    // the entries.
    ASSERT_NE(pScanSpam->GetPolicyHandle(), 0u);
    // The mail must not be whitelisted to begin with; only then does a hit below come from the
    // entry.
    ASSERT_FALSE(Fired(FiredRules(*pScanSpam, kMail), "USER_IN_WHITELIST"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // One binding serves all rows, because a new document replaces the list. A row expecting
        // false would fail if an entry of an earlier row were still in force.
        ASSERT_EQ(pScanSpam->SetServerLists(Doc({TextField("AS_WhiteList", {cases[i].entry})})), NOERROR);
        EXPECT_EQ(Fired(FiredRules(*pScanSpam, kMail), "USER_IN_WHITELIST"), cases[i].bWhitelisted)
            << "entry " << i;
    }
}

TEST_F(ScanSpamSettingsTest, ListsAndDisabledRulesAreReplacedByEveryDocument) {
    auto pScanSpam = InitialisedBinding();
    // Starting the engine does not count as applying preferences; it takes a document.
    EXPECT_EQ(pScanSpam->ArePrefsApplied(), 0u);
    // The state before any document: the rule to be disabled fires and the blacklist does not.
    // Without this the checks after the document would prove nothing.
    const std::string strPlain = FiredRules(*pScanSpam, kMail);
    ASSERT_TRUE(Fired(strPlain, "TVX_SUBJ_MONEY")) << strPlain;
    ASSERT_FALSE(Fired(strPlain, "USER_IN_BLACKLIST")) << strPlain;

    // The matching pattern is second in the list, so more than the first value must reach the
    // engine, and its capitals must not matter. A rule name the engine does not know must not make
    // the call fail.
    ASSERT_EQ(pScanSpam->SetServerLists(
                  Doc({TextField("AS_BlackList", {u"nobody@acme.example", u"*@PRIZE-center.top"}),
                       TextField("AS_WhiteList", {u"friend@acme.example"}),
                       TextField("AS_DisabledRules", {u"TVX_SUBJ_MONEY", u"NO_SUCH_RULE"})})),
              NOERROR);
    EXPECT_EQ(pScanSpam->ArePrefsApplied(), 1u);
    std::string strRules = FiredRules(*pScanSpam, kMail);
    EXPECT_TRUE(Fired(strRules, "USER_IN_BLACKLIST")) << strRules;
    // The whitelist of this document names someone else, so entries must not end up in the wrong
    // list.
    EXPECT_FALSE(Fired(strRules, "USER_IN_WHITELIST")) << strRules;
    EXPECT_FALSE(Fired(strRules, "TVX_SUBJ_MONEY")) << strRules;

    // A document without the lists empties them and brings the rules back.
    ASSERT_EQ(pScanSpam->SetServerLists(Doc({TextField("AS_Enabled", {u"1"})})), NOERROR);
    strRules = FiredRules(*pScanSpam, kMail);
    EXPECT_FALSE(Fired(strRules, "USER_IN_BLACKLIST")) << strRules;
    EXPECT_TRUE(Fired(strRules, "TVX_SUBJ_MONEY")) << strRules;
    // Writing empty lists is a successful application too, so the flag remains set.
    EXPECT_EQ(pScanSpam->ArePrefsApplied(), 1u);
}

TEST_F(ScanSpamSettingsTest, WithoutPreferencesTheDocumentIsHeldAndTheAppliedFlagKept) {
    auto pScanSpam = InitialisedBinding();
    ASSERT_EQ(pScanSpam->SetServerLists(Doc({TextField("AS_WhiteList", {kSender})})), NOERROR);
    // The flag has to be 1 before the failure, otherwise the last check could not tell a kept flag
    // from one just set.
    ASSERT_EQ(pScanSpam->ArePrefsApplied(), 1u);

    // The engine loses the policy: it gives no preferences handle from now on.
    void* hEngine =
        dlopen((fs::path(DataDir()) / "antispam" / "libspamassassin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hEngine, nullptr);
    // The function is looked up by name, so the policy can be deleted behind the binding's back.
    // The binding goes on using a handle the engine no longer knows.
    auto pfnPolicyDelete = reinterpret_cast<sa_handle_delete_fn>(dlsym(hEngine, "sa_policy_delete"));
    ASSERT_NE(pfnPolicyDelete, nullptr);
    pfnPolicyDelete(pScanSpam->GetPolicyHandle());

    // The status reports only that the preferences could not be written. The document is taken
    // over and read all the same, as the following checks show.
    EXPECT_EQ(pScanSpam->SetServerLists(
                  Doc({TextField("AS_Enabled", {u"1"}), TextField("AS_MarkToleranceLevel", {u"3"})})),
              VHERR_SPAM_NO_PREFS);
    EXPECT_EQ(pScanSpam->IsEnabled(), 1u);
    SettingsCopy copy(*pScanSpam);
    ExpectSettings(copy.pSettings, {.dwEnabled = 1, .wMarkLevel = 3, .dMarkThreshold = 15.0}, "no prefs");
    // The flag records that preferences were applied at some time. A later failure does not clear
    // it.
    EXPECT_EQ(pScanSpam->ArePrefsApplied(), 1u);
    // Gives back only the reference obtained by the dlopen above.
    dlclose(hEngine);
}

// --- The settings mutex -----------------------------------------------------------------------------

TEST_F(ScanSpamSettingsTest, CopiesTakenWhileDocumentsChangeAreAlwaysWholeRecords) {
    auto pScanSpam = InitialisedBinding();
    // The two records differ in their flags, options and prefix, so a copy mixing the two matches
    // neither.
    const Expected first = {.dwEnabled = 1,
                            .wMarkLevel = 1,
                            .dMarkThreshold = 5.0,
                            .mark = {4, 0, 0, 0, 0},
                            .strPrefix = "[first]"};
    const Expected second = {.wMarkLevel = 3,
                             .dMarkThreshold = 15.0,
                             .pass = {2, 1, 0},
                             .mark = {1, 4, 0, 0, 0},
                             .strPrefix = "[the second prefix, longer]",
                             .wDiscardOption = 1};
    // Leaves out the discard level and threshold, which neither document sets. The thresholds can
    // be compared exactly, as 5.0 and 15.0 have no rounding in binary.
    auto matches = [](const CVH_UT_SpamSettings& r, const Expected& e) {
        return r.dwEnabled == e.dwEnabled && r.wMarkLevel == e.wMarkLevel &&
               r.dMarkThreshold == e.dMarkThreshold &&
               std::vector<WORD>(r.wPassThroughOptions, r.wPassThroughOptions + 3) == e.pass &&
               std::vector<WORD>(r.wMarkOptions, r.wMarkOptions + 5) == e.mark &&
               Native(*r.pstrSubjectPrefix) == e.strPrefix && r.wDiscardOption == e.wDiscardOption;
    };
    // Must come before the readers start. They would otherwise see the reset record, which matches
    // neither expectation, and count it as torn.
    pScanSpam->SetServerLists(
        Doc({TextField("AS_Enabled", {u"1"}), TextField("AS_MarkToleranceLevel", {u"1"}),
             TextField("AS_MarkOptions", {u"4"}), TextField("AS_SubjectPrefix", {u"[first]"})}));

    std::atomic<int> nTorn{0};
    std::atomic<bool> bDone{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // The lambda refers to locals of the test, so the threads must be joined before these go
        // out of scope.
        readers.emplace_back([&] {
            while (!bDone) {
                SettingsCopy copy(*pScanSpam);
                // The null check comes first because the comparison dereferences the record. A
                // missing record counts as torn as well.
                if (copy.pSettings == nullptr ||
                    (!matches(*copy.pSettings, first) && !matches(*copy.pSettings, second)))
                    ++nTorn;
            }
        });
    }
    // Each round sets both documents, giving 200 changes while four readers keep copying. Prefixes
    // of different length make the string change along with the numbers.
    for (int i = 0; i < 100; ++i) {
        pScanSpam->SetServerLists(
            Doc({TextField("AS_MarkToleranceLevel", {u"3"}), TextField("AS_EmailPassedThrough", {u"2", u"1"}),
                 TextField("AS_MarkOptions", {u"1", u"4"}),
                 TextField("AS_SubjectPrefix", {u"[the second prefix, longer]"}),
                 TextField("AS_DiscardOptions", {u"1"})}));
        pScanSpam->SetServerLists(
            Doc({TextField("AS_Enabled", {u"1"}), TextField("AS_MarkToleranceLevel", {u"1"}),
                 TextField("AS_MarkOptions", {u"4"}), TextField("AS_SubjectPrefix", {u"[first]"})}));
    }
    // Set only after the last change, so the readers are copying during the whole loop; each stops
    // at its next check.
    bDone = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(nTorn.load(), 0);
}

TEST_F(ScanSpamSettingsTest, ASettingsMutexHeldElsewhereIsPassedOnAsItsStatus) {
    // A short wait: the outcome is the same as after the full ten seconds.
    auto pScanSpam = InitialisedBinding(200);
    pScanSpam->SetServerLists(
        Doc({TextField("AS_Enabled", {u"1"}), TextField("AS_MarkToleranceLevel", {u"1"})}));
    {
        // The mutex is held for the length of this block. Its end releases it, and the copy after
        // the block depends on that.
        HoldingThread holder(VH_SPAM_MUTEX_NAME);
        // The pointer starts out non-null, so finding it null afterwards shows that GetSettings
        // cleared it even though it threw. The sentinel lives on the stack and must not be freed.
        CVH_UT_SpamSettings sentinel{};
        CVH_UT_SpamSettings* pSettings = &sentinel;
        DWORD dwThrown = 0;
        // The binding throws the status as a plain DWORD. The starting value 0 makes the check
        // fail if nothing is thrown.
        try {
            pScanSpam->GetSettings(&pSettings);
        } catch (DWORD dwStatus) {
            dwThrown = dwStatus;
        }
        EXPECT_EQ(dwThrown, DWORD(VHERR_MUTEX_TIMEOUT));
        EXPECT_EQ(pSettings, nullptr);

        // Reset, or the time-out of the first call would pass for that of the second.
        dwThrown = 0;
        try {
            pScanSpam->SetServerLists(Doc({TextField("AS_MarkToleranceLevel", {u"2"})}));
        } catch (DWORD dwStatus) {
            dwThrown = dwStatus;
        }
        EXPECT_EQ(dwThrown, DWORD(VHERR_MUTEX_TIMEOUT));
    }
    // The new document was taken; the record is read again with the next one.
    SettingsCopy copy(*pScanSpam);
    // The record is still that of the first document: level 1 with 5 and not level 2 with 10, and
    // enabled although the new document has no AS_Enabled.
    ExpectSettings(copy.pSettings, {.dwEnabled = 1, .wMarkLevel = 1, .dMarkThreshold = 5.0},
                   "after the wait");
    // The new document is held and the old record still says 1, so the binding counts as enabled
    // until a further document is read.
    EXPECT_EQ(pScanSpam->IsEnabled(), 1u);
}

} // namespace

// The anti-spam result headers and the subject prefix written into mail notes: item layout byte for
// byte, which headers each option writes, the level stars, the report's cut, the configured prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "antispam/CVH_NS_ScanSpamData.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "antispam/CVH_UT_ScanSpamHeaders.h"
#include "antispam/CVH_UT_ScanSpamText.h"
#include "antispam/CVH_UT_SpamSettings.h"
#include "base/text/CVH_UT_String.h"
#include "notesrt/osenv.h"
#include "tests/fixtures/spam_fixture.h"

namespace {

using namespace std::string_literals;
using nsftest::Bytes;
using nsftest::Raw;
using spamtest::Items;

// The item payload the writer must produce for ASCII values.
Bytes Expected(const std::string& strName, const std::vector<std::string>& values) {
    // Each value goes in twice: the native part joins the values with one space, the body ends
    // each with CRLF. For "2 rules" and "        A=1.200" that gives 7 + 1 + 15 = 23 native bytes
    // and 9 + 17 = 26 body bytes. The sizes are taken from the unconverted strings, so this helper
    // only suits values that are the same in LMBCS.
    std::string strNative, strBody;
    for (size_t i = 0; i < values.size(); ++i) {
        strNative += values[i] + (i + 1 < values.size() ? " " : "");
        strBody += values[i] + "\r\n";
    }
    // The fixed part is 14 bytes: a WORD, a DWORD, then the four lengths for native text, name,
    // delimiter and body. BodyOf reads those lengths back at offsets 6, 8, 10 and 12.
    return Raw(WORD(14)) + Raw(DWORD(10)) + Raw(WORD(strNative.size())) + Raw(WORD(strName.size())) +
           Raw(WORD(2)) + Raw(WORD(strBody.size())) + strNative + strName + ": " + strBody;
}

// The body part of an RFC822 text item: the header's text after the name and delimiter.
std::string BodyOf(const Bytes& payload) {
    // The payload must start at the fixed part, without the two-byte item type in front, and hold
    // at least its 14 bytes.
    WORD wNative = 0, wName = 0, wDelim = 0, wBody = 0;
    std::memcpy(&wNative, payload.data() + 6, 2);
    std::memcpy(&wName, payload.data() + 8, 2);
    std::memcpy(&wDelim, payload.data() + 10, 2);
    std::memcpy(&wBody, payload.data() + 12, 2);
    // The four lengths must account for the whole payload, so a stray or missing byte is reported
    // even by tests that look only at the body.
    EXPECT_EQ(payload.size(), 14u + wNative + wName + wDelim + wBody);
    return payload.substr(14 + wNative + wName + wDelim, wBody);
}

// Gives each test a fresh note in its own database, plus settings and a scan result to fill in
// before calling Pass or Mark.
class SpamHeadersTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        m_hDb = CreateDb("mail.box");
        m_hNote = NewNote(m_hDb);
        m_Settings.dMarkThreshold = 5.0;
        m_Settings.dDiscardThreshold = 90000.0;
        // The settings hold a pointer to the fixture's string, so a test changes the prefix by
        // assigning m_strPrefix, with no need to touch the settings again.
        m_Settings.pstrSubjectPrefix = &m_strPrefix;
        m_Result.m_strCheckerVersion = "3.4.1";
    }
    void TearDown() override {
        FreeRules();
        NsfTest::TearDown();
    }
    void AddRule(const std::string& strScore, const std::string& strName, const std::string& strDesc) {
        // The old count is the new rule's index, so it is read before anything grows. Rule n takes
        // slots 3n to 3n + 2 for score, name and description; the second rule (n = 1) grows the
        // array to 6 pointers and fills slots 3, 4 and 5.
        const WORD n = m_Result.m_wRuleCount;
        m_Result.m_ppRuleDetails = static_cast<CVH_UT_String**>(
            std::realloc(m_Result.m_ppRuleDetails, sizeof(CVH_UT_String*) * 3 * (n + 1)));
        m_Result.m_ppRuleDetails[3 * n] = new CVH_UT_String(strScore.c_str());
        m_Result.m_ppRuleDetails[3 * n + 1] = new CVH_UT_String(strName.c_str());
        m_Result.m_ppRuleDetails[3 * n + 2] = new CVH_UT_String(strDesc.c_str());
        // The summary separates rules with a bar, as in "A=1.200| B=0.500". The rules header is
        // expected to show commas there, so the separator must stay different from the one in the
        // expected output.
        if (n > 0)
            m_Result.m_strRuleSummary += "| ";
        m_Result.m_strRuleSummary += (strName + "=" + strScore).c_str();
        m_Result.m_wRuleCount = n + 1;
    }
    // Resets the pointer and the count, so a test may call this midway and TearDown can call it
    // again. The summary text is kept.
    void FreeRules() {
        for (DWORD i = 0; i < 3 * DWORD(m_Result.m_wRuleCount); ++i)
            delete m_Result.m_ppRuleDetails[i];
        std::free(m_Result.m_ppRuleDetails);
        m_Result.m_ppRuleDetails = nullptr;
        m_Result.m_wRuleCount = 0;
    }
    // Names of the note's items in their order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& item : Items(m_hNote))
            names.push_back(item.strName);
        return names;
    }
    // ItemValue puts the two-byte item type before the payload, and BodyOf expects it gone. The
    // item must exist on the note.
    std::string Header(const char* pszName) const { return BodyOf(ItemValue(m_hNote, pszName).substr(2)); }
    // Writes the headers chosen by wPassThroughOptions, while Mark uses wMarkOptions. Neither
    // compares the score with a threshold first, so a test can pass a mail that scores above the
    // mark threshold.
    void Pass(CVH_UT_MsgString* pMessages = nullptr) {
        CVH_UT_ScanSpamHeaders(pMessages).AddResultHeaders(&m_Settings, m_hNote, &m_Result);
    }
    void Mark(CVH_UT_MsgString* pMessages = nullptr) {
        CVH_UT_ScanSpamHeaders(pMessages).MarkMessage(&m_Settings, m_hNote, &m_Result);
    }

    DBHANDLE m_hDb = NULLHANDLE;
    NOTEHANDLE m_hNote = NULLHANDLE;
    CVH_UT_String m_strPrefix;
    // Value-initialized, because tests that set only slot 0 of an option list rely on a zero in
    // the next slot to end it.
    CVH_UT_SpamSettings m_Settings{};
    CVH_NS_ScanSpamData m_Result;
};

TEST_F(SpamHeadersTest, HeaderItemIsWrittenByteForByte) {
    // The two values lie one after the other in a single buffer, each closed by its own zero byte,
    // and the count 2 tells the writer how many to read.
    CVH_UT_ScanSpamHeaders::WriteHeaderItem(m_hNote, "X-KVG-Spam-Rules", 2, "2 rules\0        A=1.200\0");
    const auto items = Items(m_hNote);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].strName, "X-KVG-Spam-Rules");
    EXPECT_EQ(items[0].wType, TYPE_RFC822_TEXT);
    EXPECT_TRUE(items[0].wFlags & ITEM_SUMMARY);
    EXPECT_EQ(items[0].value, Expected("X-KVG-Spam-Rules", {"2 rules", "        A=1.200"}));

    // The native part is LMBCS, the body the native code page; writing again leaves one item.
    CVH_UT_ScanSpamHeaders::WriteHeaderItem(m_hNote, "x-kvg-spam-rules", 1, "Gr\xC3\xBC\xC3\x9F");
    // The second write spells the name in lower case, so a single remaining item shows that the
    // old one is found regardless of case.
    ASSERT_EQ(Items(m_hNote).size(), 1u);
    const std::string strLMBCS = LMBCS("Gr\xC3\xBC\xC3\x9F");
    // If both encodings gave the same bytes, the comparison below could not tell which one went
    // into which part.
    ASSERT_NE(strLMBCS, "Gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(Items(m_hNote)[0].value, Raw(WORD(14)) + Raw(DWORD(10)) + Raw(WORD(strLMBCS.size())) +
                                           Raw(WORD(16)) + Raw(WORD(2)) + Raw(WORD(8)) + strLMBCS +
                                           "x-kvg-spam-rules: Gr\xC3\xBC\xC3\x9F\r\n");
}

TEST_F(SpamHeadersTest, PassedMailGetsFlagHeadersThenTheCheckerVersion) {
    m_Result.m_dScore = 0.5;
    m_Settings.wPassThroughOptions[0] = VH_SPAM_OPT_FLAGS;
    Pass();
    // There is no level header here, since a score of 0.5 does not reach one full point.
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"X-KVG-Spam-Flag", "X-KVG-Spam-Score", "X-KVG-Spam-Threshold",
                                        VH_ITEM_CHECKERVERSION, "KVG180517"}));
    const auto items = Items(m_hNote);
    EXPECT_EQ(items[0].value, Expected("X-KVG-Spam-Flag", {"NO"}));
    EXPECT_EQ(items[1].value, Expected("X-KVG-Spam-Score", {"0.500"}));
    EXPECT_EQ(items[2].value, Expected("X-KVG-Spam-Threshold", {"5.000"}));
    EXPECT_EQ(items[3].value, Expected(VH_ITEM_CHECKERVERSION, {"3.4.1"}));
    // The mail counts as scored for this installation from now on.
    NSFItemSetText(m_hNote, "SMTPOriginator", "a@b", MAXWORD);
    EXPECT_FALSE(CVH_UT_ScanSpamText::IsScanCandidate(m_hNote, TRUE, 1));
}

TEST_F(SpamHeadersTest, NoOptionsNoHeadersNotEvenTheCheckerVersion) {
    // The score is above the mark threshold of 5.0, so it is the empty option lists alone that
    // keep both calls from writing anything.
    m_Result.m_dScore = 7.0;
    Pass();
    Mark();
    EXPECT_TRUE(Names().empty());
}

TEST_F(SpamHeadersTest, LevelHasOneStarPerPointUpTo200) {
    m_Settings.wPassThroughOptions[0] = VH_SPAM_OPT_FLAGS;
    // Stars count whole points, with the fraction dropped: 2.5 gives two and 6.2 gives six, while
    // 250 stops at 200. The flag turns to YES at exactly the threshold, as the 5.0 case shows.
    const struct {
        double dScore;
        int nStars; // 0: no level header
        const char* pszFlag;
    } cases[] = {{0.999, 0, "NO"}, {1.0, 1, "NO"},  {1.5, 1, "NO"},     {2.5, 2, "NO"},
                 {5.0, 5, "YES"},  {6.2, 6, "YES"}, {250.0, 200, "YES"}};
    for (const auto& c : cases) {
        m_Result.m_dScore = c.dScore;
        Pass();
        if (c.nStars == 0)
            EXPECT_EQ(ItemValue(m_hNote, "X-KVG-Spam-Level"), "<none>") << c.dScore;
        else
            EXPECT_EQ(Header("X-KVG-Spam-Level"), std::string(c.nStars, '*') + "\r\n") << c.dScore;
        EXPECT_EQ(Header("X-KVG-Spam-Flag"), c.pszFlag + "\r\n"s) << c.dScore;
        // A score below one point writes no level header and so would not replace an old one;
        // deleting it keeps the cases independent of their order.
        NSFItemDelete(m_hNote, "X-KVG-Spam-Level", 0);
    }
}

TEST_F(SpamHeadersTest, RulesHeaderFoldsTheSummaryWithCommas) {
    // Set before the message object is constructed, which needs it to find its texts.
    OSSetEnvironmentVariable("TALVEX_COMMON_PATH", TALVEX_BIN_DIR);
    CVH_UT_MsgString Messages(VH_MSG_PROG_OA, FALSE, TRUE);
    ASSERT_EQ(Messages.GetStatus(), -2);
    m_Result.m_dScore = 1.7;
    AddRule("1.200", "A", "first");
    AddRule("0.500", "B", "second");
    m_Settings.wPassThroughOptions[0] = VH_SPAM_OPT_RULES;
    Pass(&Messages);
    EXPECT_EQ(Names(), (std::vector<std::string>{"X-KVG-Spam-Rules", VH_ITEM_CHECKERVERSION, "KVG180517"}));
    EXPECT_EQ(Items(m_hNote)[0].value,
              Expected("X-KVG-Spam-Rules", {"Anti-spam rules triggered: 2", "        A=1.200, B=0.500"}));
    // Without message texts the count line is the bare number; without rules there is no header.
    Pass();
    EXPECT_EQ(Header("X-KVG-Spam-Rules"), "2\r\n        A=1.200, B=0.500\r\n");
    // The last pass writes no rules header, so the one from the pass before would otherwise remain
    // and be found.
    NSFItemDelete(m_hNote, "X-KVG-Spam-Rules", 0);
    // The summary still reads "A=1.200| B=0.500" after this, so the missing header below follows
    // from the rules being gone, not from an empty summary.
    FreeRules();
    Pass();
    EXPECT_EQ(ItemValue(m_hNote, "X-KVG-Spam-Rules"), "<none>");
}

TEST_F(SpamHeadersTest, ReportListsRulesUntilTheTotalPasses31500) {
    m_Result.m_dScore = 9.0;
    m_Settings.wMarkOptions[0] = VH_SPAM_OPT_REPORT;
    AddRule("1.000", "SHORT", "a short one");
    // From 2 + 46, each long rule adds its lengths + 25 (1035, from LONG10 on 1036): LONG30 takes the
    // total past 31500 and is the last one reported.
    for (int i = 0; i < 40; ++i)
        AddRule("2.000", "LONG" + std::to_string(i), std::string(1000, 'd'));
    Mark();
    // Before LONG30 the total is 48 + 10 * 1035 + 20 * 1036 = 31118, still within 31500, so LONG30
    // is added and brings it to 32154. The check thus comes after a rule is added, and a rule is
    // listed whole or not at all.
    const std::string strBody = Header("X-KVG-Spam-Report");
    // The count line gives all 41 rules, though only SHORT and LONG0 to LONG30, 32 in total, are
    // listed.
    EXPECT_EQ(strBody.substr(0, 28), "41\r\n        * 1.000 -- SHORT");
    EXPECT_NE(strBody.find("-- LONG30 --"), std::string::npos);
    EXPECT_EQ(strBody.find("-- LONG31 --"), std::string::npos);
    EXPECT_EQ(Names(), (std::vector<std::string>{"X-KVG-Spam-Report", VH_ITEM_CHECKERVERSION, "KVG180517"}));
}

TEST_F(SpamHeadersTest, OversizedValuesAreCutToFitOneItem) {
    m_Result.m_dScore = 9.0;
    m_Settings.wMarkOptions[0] = VH_SPAM_OPT_REPORT;
    // Few rules, so the 31500 total does not cut them; their values would take the item past 64K.
    for (int i = 0; i < 3; ++i)
        AddRule("2.000", "R" + std::to_string(i), std::string(12000, 'x'));
    Mark();
    const Bytes value = ItemValue(m_hNote, "X-KVG-Spam-Report");
    ASSERT_NE(value, "<none>");
    // The limit covers the whole item, including the two-byte type and both copies of the text.
    // Three rules need about 36000 bytes per copy and do not fit; two need about 24000 per copy
    // and do.
    EXPECT_LE(value.size(), 65535u);
    const std::string strBody = BodyOf(value.substr(2));
    EXPECT_NE(strBody.find("-- R1 --"), std::string::npos);
    EXPECT_EQ(strBody.find("-- R2 --"), std::string::npos);

    // One value alone too large: it is cut on a character boundary.
    std::string strHuge;
    // Each character is two bytes in UTF-8, so the body alone would take 60000 bytes, and the
    // native copy adds at least another 30000.
    for (int i = 0; i < 30000; ++i)
        strHuge += "\xC3\xA9";
    CVH_UT_ScanSpamHeaders::WriteHeaderItem(m_hNote, "Subject", 1, strHuge.c_str());
    const Bytes subject = ItemValue(m_hNote, "Subject");
    EXPECT_LE(subject.size(), 65535u);
    const std::string strSubject = BodyOf(subject.substr(2));
    // Guards the checks below against a cut that leaves almost nothing, which would satisfy them
    // too.
    ASSERT_GT(strSubject.size(), 1000u);
    // Two-byte characters plus the two bytes of CRLF make an even size, so an odd one means half a
    // character was left at the cut.
    EXPECT_EQ(strSubject.size() % 2, 0u) << "a character split in two";
    EXPECT_EQ(strSubject.substr(strSubject.size() - 2), "\r\n");
}

TEST_F(SpamHeadersTest, SubjectGetsTheConfiguredPrefix) {
    m_Result.m_dScore = 9.0;
    m_Settings.wMarkOptions[0] = VH_SPAM_OPT_SUBJECT;
    // A space is put between prefix and subject unless the prefix already ends in one, and it is
    // added even when there is no subject. An empty prefix leaves the item untouched, type
    // included. The literals are split before the "e" because it would otherwise be read as
    // another hex digit of \x9F.
    const struct {
        const char* pszPrefix;
        const char* pszSubject; // NULL: the mail has none
        WORD wSubjectType;
        const char* pszExpected; // NULL: the subject stays as it was
    } cases[] = {
        {"[SPAM]", "Hello", TYPE_TEXT, "[SPAM] Hello"},
        {"[SPAM] ", "Hello", TYPE_TEXT, "[SPAM] Hello"},
        {"Spam", nullptr, TYPE_TEXT, "Spam "},
        {"", "Hello", TYPE_TEXT, nullptr},
        {"[SPAM]",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         TYPE_TEXT,
         "[SPAM] Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"[SPAM]", "Hello", TYPE_RFC822_TEXT, "[SPAM] Hello"},
    };
    for (const auto& c : cases) {
        // AppendRaw adds an item without replacing one, so the subject of the previous case has to
        // go first.
        NSFItemDelete(m_hNote, "Subject", 0);
        if (c.pszSubject != nullptr && c.wSubjectType == TYPE_TEXT)
            AppendRaw(m_hNote, "Subject", TYPE_TEXT, LMBCS(c.pszSubject));
        else if (c.pszSubject != nullptr)
            AppendRaw(m_hNote, "Subject", TYPE_RFC822_TEXT,
                      spamtest::HeaderItem("Subject", "=?us-ascii?Q?Hello?=", 2, LMBCS(c.pszSubject)));
        // Taken after the case's subject is in place and before Mark, so it also holds the item
        // type.
        const Bytes before = ItemValue(m_hNote, "Subject");
        m_strPrefix = c.pszPrefix;
        Mark();
        if (c.pszExpected == nullptr) {
            EXPECT_EQ(ItemValue(m_hNote, "Subject"), before) << c.pszPrefix;
            continue;
        }
        const auto items = Items(m_hNote);
        // Looked up by name because the note also gathers other items over the rounds, and the
        // subject's position among them does not matter here.
        const auto it =
            std::find_if(items.begin(), items.end(), [](const auto& i) { return i.strName == "Subject"; });
        ASSERT_NE(it, items.end());
        // A subject that began as plain text must come out as an RFC822 item too.
        EXPECT_EQ(it->wType, TYPE_RFC822_TEXT);
        const std::string strLMBCS = LMBCS(c.pszExpected);
        const std::string strName = "Subject";
        // The native length counts LMBCS bytes and the body length UTF-8 bytes plus CRLF, so they
        // are computed separately. For "[SPAM] Hello" they are 12 and 14.
        EXPECT_EQ(it->value, Raw(WORD(14)) + Raw(DWORD(10)) + Raw(WORD(strLMBCS.size())) + Raw(WORD(7)) +
                                 Raw(WORD(2)) + Raw(WORD(std::strlen(c.pszExpected) + 2)) + strLMBCS +
                                 strName + ": " + c.pszExpected + "\r\n")
            << c.pszPrefix << " / " << (c.pszSubject ? c.pszSubject : "(none)");
    }
}

TEST_F(SpamHeadersTest, MarkOptionsRunInSlotOrder) {
    m_Result.m_dScore = 6.0;
    AddRule("6.000", "X", "desc");
    m_strPrefix = "[SPAM]";
    NSFItemSetText(m_hNote, "Subject", "Hi", MAXWORD);
    m_Settings.wMarkOptions[0] = VH_SPAM_OPT_SUBJECT;
    m_Settings.wMarkOptions[1] = VH_SPAM_OPT_RULES;
    m_Settings.wMarkOptions[2] = VH_SPAM_OPT_FLAGS;
    // A zero ends the list, so the report option in the next slot must have no effect.
    m_Settings.wMarkOptions[3] = 0;
    m_Settings.wMarkOptions[4] = VH_SPAM_OPT_REPORT; // after the end of the list
    Mark();
    // The headers follow the slots, not a fixed order of their own: rules come before flags here.
    // The checker version is written once, after the last option, however many options ran.
    EXPECT_EQ(Names(), (std::vector<std::string>{
                           "Subject", "X-KVG-Spam-Rules", "X-KVG-Spam-Flag", "X-KVG-Spam-Score",
                           "X-KVG-Spam-Level", "X-KVG-Spam-Threshold", VH_ITEM_CHECKERVERSION, "KVG180517"}));
    EXPECT_EQ(Header("X-KVG-Spam-Flag"), "YES\r\n");
}

} // namespace

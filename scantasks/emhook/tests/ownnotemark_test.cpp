// The own-note mark: only this installation's proven mark lets a note pass, and only for five
// minutes; a mark a sender set, an old one or one copied from another note is removed and the note
// scanned.
#include <cstring>
#include "scantasks/emhook/CVH_EM_OwnNoteMark.h"
#include "antispam/CVH_UT_SpamMark.h"
#include "notesrt/ostime.h"
#include "tests/fixtures/nsf_fixture.h"

namespace {

// The fixture reads the clock once in SetUp. Expiry and the checks in the tests then work from
// m_Now, so the offsets are exact however slowly a test runs.
class OwnNoteMarkTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        m_hDb = CreateDb("mail.box");
        OSCurrentTIMEDATE(&m_Now);
    }
    // The note is saved before its mark is proven, and no save follows the proof. Without bProve
    // the note carries the same text with no proof, which is how the tests build a forged mark.
    NOTEHANDLE Marked(const std::string& value, bool bProve) {
        NOTEHANDLE hNote = NewNote(m_hDb);
        NSFItemSetText(hNote, "Form", "Memo", 4);
        NSFItemSetText(hNote, EM_ITEM_OWN_NOTE_MARK, value.c_str(), WORD(value.size()));
        Save(hNote);
        if (bProve) {
            EXPECT_EQ(CVH_UT_SpamMark::ProveMark(hNote, EM_ITEM_OWN_NOTE_MARK), NOERROR);
        }
        return hNote;
    }
    std::string Expiry(LONG lSecondsFromNow) const {
        TIMEDATE when = m_Now;
        TimeDateAdjust(&when, lSecondsFromNow);
        // Sixteen digits and the terminator.
        char sz[17];
        FormatMarkExpiry(when, sz);
        return sz;
    }
    static bool HasMark(NOTEHANDLE hNote) {
        return NSFItemIsPresent(hNote, EM_ITEM_OWN_NOTE_MARK, WORD(std::strlen(EM_ITEM_OWN_NOTE_MARK)));
    }

    DBHANDLE m_hDb = NULLHANDLE;
    TIMEDATE m_Now{};
};

TEST_F(OwnNoteMarkTest, TheExpiryFormReadsBackAndRefusesOtherTexts) {
    // Printed plainly, high word first, this time would read 0123456789ABCDEF, the very text the
    // formatted form must differ from.
    TIMEDATE when{{0x89ABCDEF, 0x01234567}};
    char sz[17];
    FormatMarkExpiry(when, sz);
    EXPECT_STRNE(sz, "0123456789ABCDEF") << "the digits are not in plain order";
    TIMEDATE back{};
    ASSERT_TRUE(ParseMarkExpiry(sz, &back));
    EXPECT_EQ(TimeDateCompare(&back, &when), 0);
    // Sixteen characters in lower case are refused, and so are fifteen in upper case on the next
    // line.
    EXPECT_FALSE(ParseMarkExpiry("0123456789abcdef", &back));
    EXPECT_FALSE(ParseMarkExpiry("0123456789ABCDE", &back));
}

TEST_F(OwnNoteMarkTest, OnlyAProvenCurrentMarkPasses) {
    struct Case {
        const char* pszName;
        std::string value;
        bool bProve;
        BOOL bScan;
    };
    // With a lifetime of 300 seconds, 120 ahead passes, while -1 has run out and 301 lies one
    // second beyond what a genuine mark could hold. The forged rows show that a good value without
    // a proof counts for nothing, and the last row that a proof does not help a text that is
    // neither Y nor an expiry.
    const Case cases[] = {
        {"proven expiry ahead", Expiry(120), true, FALSE},
        {"proven but expired", Expiry(-1), true, TRUE},
        {"proven but over five minutes ahead", Expiry(301), true, TRUE},
        {"forged expiry", Expiry(120), false, TRUE},
        {"forged Y", "Y", false, TRUE},
        {"proven other text", "yes", true, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        NOTEHANDLE hNote = Marked(c.value, c.bProve);
        EXPECT_EQ(CheckOwnNoteMark(hNote, m_Now), c.bScan);
        EXPECT_EQ(HasMark(hNote), !c.bScan) << "a mark that does not count is removed";
    }
}

TEST_F(OwnNoteMarkTest, AProvenYBecomesAProvenExpiryThatRunsOut) {
    NOTEHANDLE hNote = Marked("Y", true);
    // FALSE means the note need not be scanned. The check also rewrites the item: the Y is
    // replaced by an expiry counted from the time passed in, and the new value has to be proven
    // again, as the lines below verify.
    EXPECT_FALSE(CheckOwnNoteMark(hNote, m_Now));
    char szValue[66] = {};
    NSFItemGetText(hNote, EM_ITEM_OWN_NOTE_MARK, szValue, sizeof szValue);
    EXPECT_EQ(std::string(szValue), Expiry(EM_MARK_LIFETIME_SECONDS));
    EXPECT_TRUE(CVH_UT_SpamMark::IsMarkProven(hNote, EM_ITEM_OWN_NOTE_MARK));
    Save(hNote);
    EXPECT_FALSE(CheckOwnNoteMark(hNote, m_Now)) << "saved again at once: still passes";

    // 360 seconds is past the 300 the rewritten mark was given, so the same note that just passed
    // is now scanned and loses its mark.
    TIMEDATE later = m_Now;
    TimeDateAdjust(&later, 6 * 60);
    EXPECT_TRUE(CheckOwnNoteMark(hNote, later)) << "saved six minutes later: held and scanned";
    EXPECT_FALSE(HasMark(hNote));
}

TEST_F(OwnNoteMarkTest, AMarkAndItsProofCopiedToAnotherNoteProveNothing) {
    NOTEHANDLE hOwn = Marked(Expiry(120), true);
    // The first two bytes of the item value are left out, as AppendRaw gets the type as an
    // argument of its own.
    const std::string strProof = ItemValue(hOwn, VH_ITEM_SPAMPROOF).substr(2);
    ASSERT_FALSE(strProof.empty());
    // The copy has the same expiry text as the original, so the note itself is what makes the
    // proof fail. The last check shows that the original still passes, which rules out a bad mark
    // as the cause.
    NOTEHANDLE hCopy = Marked(Expiry(120), false);
    AppendRaw(hCopy, VH_ITEM_SPAMPROOF, TYPE_TEXT_LIST, strProof);
    EXPECT_TRUE(CheckOwnNoteMark(hCopy, m_Now));
    EXPECT_FALSE(CheckOwnNoteMark(hOwn, m_Now));
}

} // namespace

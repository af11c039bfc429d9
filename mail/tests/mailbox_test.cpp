// Router-mailbox messages: the mailbox name test, hold and release, and the scan stamp and its
// own-stamp marker under the installation's key, judged against the published engine versions.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>
#include "mail/CVH_UT_MailBox.h"
#include "base/store/CVH_UT_StampKey.h"
#include "tests/fixtures/mailbox_fixture.h"
#include "notesrt/attach.h"
#include "notesrt/nsfnote.h"
#include "codes/VH_Codes.h"
#include "testsupport/wait.h"

namespace {

using nsftest::Bytes;
using nsftest::Raw;

// The whole name must match whatever its letter case: "mail", then nothing or digits, then ".box".
// So "Mail10.Box" passes, while a letter in the number ("mail1a.box"), a longer extension, a
// leading folder and an empty name all fail.
TEST(MailBoxName, RecognisesOnlyRouterMailboxes) {
    const struct {
        const char* pszName;
        BOOL bMailBox;
    } cases[] = {{"mail.box", TRUE},   {"MAIL2.BOX", TRUE},   {"Mail10.Box", TRUE}, {"mail12.box", TRUE},
                 {"mailx.box", FALSE}, {"mail.boxx", FALSE},  {"mail2.nsf", FALSE}, {"dir/mail2.box", FALSE},
                 {"mail", FALSE},      {"mail1a.box", FALSE}, {"xmail.box", FALSE}, {"", FALSE}};
    for (const auto& c : cases)
        EXPECT_EQ(CVH_UT_MailBox::IsMailBoxName(CVH_UT_String(c.pszName)), c.bMailBox) << c.pszName;
}

// Fixture for the hold and release tests. Each test gets a new "mail.box" and its own mailbox
// object, so no state of a note or handle passes from one test to the next.
class MailBoxHoldTest : public MailBoxTest {
  protected:
    void SetUp() override {
        MailBoxTest::SetUp();
        m_hDb = CreateDb("mail.box");
    }
    DBHANDLE m_hDb = NULLHANDLE;
    // Takes the address of the inherited m_Comms. Base parts are built before this member and
    // destroyed after it, so the pointer stays good for the object's whole life.
    CVH_UT_MailBox m_MailBox{&m_Comms, nullptr};
};

// The product numbers act as two bits: 1 gives the virus wording, 2 the spam wording, and 3 joins
// both. With no product set (0) the reason falls back to the virus wording, so a held note still
// carries a reason.
TEST_F(MailBoxHoldTest, HoldGivesTheWaitingReasonOfTheInstalledProducts) {
    const struct {
        int nProducts;
        const char* pszReason;
    } cases[] = {{3, "KVG - Awaiting scan for Spam/viruses"},
                 {2, "KVG - Awaiting scan for Spam"},
                 {1, "KVG - Awaiting scan for viruses"},
                 {0, "KVG - Awaiting scan for viruses"}};
    for (const auto& c : cases) {
        // Set before HoldMail because the reason is chosen from the installed products and written
        // into the note at that moment.
        SetProducts(c.nProducts);
        NOTEHANDLE hNote = NewNote(m_hDb);
        EXPECT_EQ(m_MailBox.HoldMail(hNote), NOERROR);
        EXPECT_EQ(Text(hNote, "RoutingState"), "DEAD");
        EXPECT_EQ(Text(hNote, "DeadFailureReason"), c.pszReason) << c.nProducts;
        // Checks the round trip: what HoldMail wrote must be what IsHeldBySuite recognises. If the
        // reason texts change on one side only, held mail is no longer found.
        EXPECT_TRUE(CVH_UT_MailBox::IsHeldBySuite(hNote));
    }
}

// The add-in list decides who owns KVGHoldNoteForEM. With "vhxem" in EXTMGR_ADDINS a release
// removes the mark; with another add-in alone, or no list, the mark stays. KVG101610 goes in each
// case.
TEST_F(MailBoxHoldTest, ReleaseClearsTheReasonAndTheMarksTheHookOwns) {
    const struct {
        const char* pszAddins; // EXTMGR_ADDINS
        BOOL bHoldMarkRemoved;
    } cases[] = {{"othera,vhxem", TRUE}, {"othera", FALSE}, {nullptr, FALSE}};
    for (const auto& c : cases) {
        SetIni("EXTMGR_ADDINS", c.pszAddins);
        NOTEHANDLE hNote = NewNote(m_hDb);
        ASSERT_EQ(m_MailBox.HoldMail(hNote), NOERROR);
        // Both marks are put on by hand after the hold, so that the release has something to
        // remove or to leave alone.
        SetText(hNote, "KVG101610", "1");
        SetText(hNote, "KVGHoldNoteForEM", "hold");
        EXPECT_EQ(m_MailBox.ReleaseMail(hNote), NOERROR);
        EXPECT_EQ(Text(hNote, "RoutingState"), "UNDEAD");
        // A release empties the reason but keeps the item. Has is asked as well as Text so that an
        // emptied item is told apart from a deleted one.
        EXPECT_TRUE(Has(hNote, "DeadFailureReason"));
        EXPECT_EQ(Text(hNote, "DeadFailureReason"), "");
        EXPECT_FALSE(Has(hNote, "KVG101610"));
        EXPECT_EQ(Has(hNote, "KVGHoldNoteForEM"), !c.bHoldMarkRemoved) << (c.pszAddins ? c.pszAddins : "-");
    }
}

// The mailbox check releases only mail this suite holds.  The release after a scan also releases
// mail the suite never held (sent on before the hook ran); mail the router left dead for its own
// reason stays dead for the administrator after both.
TEST_F(MailBoxHoldTest, OnlyMailThisSuiteHoldsIsReleasedAndTheRoutersDeadMailStaysDead) {
    // A dead note counts as held when its reason is one of the suite's waiting texts or its hold
    // mark is "HOLD"; a mark of "no" does not count. The state is matched without regard to case.
    // Every held row is also released after a scan, and the "UNDEAD" and empty states are released
    // only then.
    const struct {
        const char* pszState;
        const char* pszReason;
        const char* pszHoldMark;
        BOOL bHeld;
        BOOL bReleasedAfterScan;
    } cases[] = {
        {"dead", "KVG - Awaiting scan for viruses", "", TRUE, TRUE},
        {"DEAD", "KVG - Awaiting scan for Spam/viruses", "", TRUE, TRUE},
        {"DEAD", "held elsewhere", "HOLD", TRUE, TRUE},
        {"UNDEAD", "", "", FALSE, TRUE},
        {"", "", "", FALSE, TRUE},
        // The router's own dead mail waits for the administrator.
        {"DEAD", "Router: no person document for Nobody", "", FALSE, FALSE},
        {"DEAD", "Router: no person document for Nobody", "no", FALSE, FALSE},
        {"DEAD", "", "", FALSE, FALSE},
        {"dead", "", "", FALSE, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszState) + " / " + c.pszReason);
        // Builds a new note for each of the two calls. IsMailHeld changes the note it is asked
        // about, so a shared note would reach ReleaseScannedMail already released.
        auto message = [&] {
            NOTEHANDLE hNote = NewNote(m_hDb);
            SetText(hNote, "RoutingState", c.pszState);
            SetText(hNote, "DeadFailureReason", c.pszReason);
            // An empty mark means no item at all, whereas the state and reason items are written
            // even when their text is empty.
            if (*c.pszHoldMark != 0)
                SetText(hNote, "KVGHoldNoteForEM", c.pszHoldMark);
            return hNote;
        };
        const NOTEHANDLE hChecked = message();
        // This question has a side effect: when the answer is TRUE the note has also been
        // released, with state "UNDEAD" and an empty reason. When it is FALSE both items keep
        // their text.
        EXPECT_EQ(m_MailBox.IsMailHeld(hChecked), c.bHeld);
        EXPECT_EQ(Text(hChecked, "RoutingState"), c.bHeld ? "UNDEAD" : c.pszState);
        EXPECT_EQ(Text(hChecked, "DeadFailureReason"), c.bHeld ? "" : c.pszReason);

        const NOTEHANDLE hScanned = message();
        // Leaving the router's dead mail alone is no error: the call returns NOERROR for those
        // rows too, so a caller cannot tell from the status whether the note was released.
        EXPECT_EQ(m_MailBox.ReleaseScannedMail(hScanned), NOERROR);
        EXPECT_EQ(Text(hScanned, "RoutingState"), c.bReleasedAfterScan ? "UNDEAD" : c.pszState);
        EXPECT_EQ(Text(hScanned, "DeadFailureReason"), c.bReleasedAfterScan ? "" : c.pszReason);
    }
}

// A zero handle is reported by throwing a DWORD, not through the return value, so callers that
// look only at the status need a handler as well.
TEST_F(MailBoxHoldTest, EveryNoteOperationRefusesAZeroHandle) {
    BOOL bMarker = FALSE;
    // Wrapping the calls as void functions drops their differing results, so one loop can put all
    // of them through the same try block.
    for (auto op : std::initializer_list<std::function<void()>>{
             [&] { m_MailBox.HoldMail(NULLHANDLE); }, [&] { m_MailBox.ReleaseMail(NULLHANDLE); },
             [&] { m_MailBox.ReleaseScannedMail(NULLHANDLE); },
             [&] { m_MailBox.StampNote(NULLHANDLE, FALSE, FALSE); },
             [&] { m_MailBox.CheckStamp(NULLHANDLE, &bMarker); }}) {
        // Reaching the line after op() means that nothing was thrown. An exception of another type
        // passes this handler by and is reported by the test framework as a failure.
        try {
            op();
            ADD_FAILURE() << "no throw";
        } catch (DWORD dwStatus) {
            EXPECT_EQ(dwStatus, 0x3315u);
        }
    }
}

// A note with an attachment and a rich-text body, saved, and its stamp.
class StampTest : public MailBoxHoldTest {
  protected:
    // The attachment size can be varied, but the body is the same 40 bytes each time, so two calls
    // with the same size give two notes of equal content. Saving gives each note its own identity
    // before it is stamped.
    NOTEHANDLE NewMail(DWORD dwAttachment = 1000) {
        NOTEHANDLE hNote = NewNote(m_hDb);
        AppendRaw(hNote, "$FILE", TYPE_OBJECT, FileObject("a.exe", dwAttachment));
        AppendRaw(hNote, "Body", TYPE_COMPOSITE, Bytes(40, 'r'));
        Save(hNote);
        return hNote;
    }
    // The marker starts at 2, which is neither TRUE nor FALSE, so a test can see when CheckStamp
    // left it untouched. Callers that care only about the result pass no pointer.
    WORD Check(NOTEHANDLE hNote, BOOL* pbMarker = nullptr) {
        BOOL bMarker = 2;
        WORD wResult = m_MailBox.CheckStamp(hNote, &bMarker);
        if (pbMarker)
            *pbMarker = bMarker;
        return wResult;
    }
    std::string KeyPath() const { return DataDir() + "/talvex_stamp.key"; }
};

// Counted items are numbered from 1, attachments before bodies, and their terms are combined by
// XOR. Here the terms are 1000 + 1 = 1001, then 2 * 7 + 2 = 16, then 50 + 3 = 53, which gives 972
// (0x3cc). A body of plain text takes no number and adds nothing.
TEST_F(StampTest, TheDigestMixesAttachmentSizesAndRichOrMimeBodyLengths) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    AppendRaw(hNote, "$FILE", TYPE_OBJECT, FileObject("a.bin", 1000));
    AppendRaw(hNote, "Body", TYPE_TEXT, "plain text does not count");
    EXPECT_EQ(m_MailBox.GetNoteDigest(hNote), 0x3e9u);
    AppendRaw(hNote, "Body", TYPE_COMPOSITE, Bytes(50, 'x'));       // n = 2: 2 * 50 + 2
    AppendRaw(hNote, "$FILE", TYPE_OBJECT, FileObject("b.bin", 7)); // files first: n = 2, body n = 3
    EXPECT_EQ(m_MailBox.GetNoteDigest(hNote), (1000u + 1) ^ (2 * 7u + 2) ^ (50u + 3));
}

// A stamp is 16 lower-case hex digits in two interleaved halves: the version in places 0, 2, 4 and
// so on, and the part tied to the note in the odd places.
TEST_F(StampTest, AStampWrittenHereIsCurrentAndCarriesTheVersionInTheEvenPlaces) {
    NOTEHANDLE hNote = NewMail();
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    const std::string strStamp = Text(hNote, "KVG101567");
    ASSERT_EQ(strStamp.size(), 16u);
    std::string strVersion;
    for (size_t i = 0; i < 16; i += 2)
        strVersion += strStamp[i];
    char szExpected[9];
    // The engine number fills the upper 16 bits and the DAT number the lower. 4160 is 0x1040 and
    // 4321 is 0x10e1, so the version half reads "104010e1". The buffer of 9 holds those eight
    // digits and the terminator.
    std::snprintf(szExpected, sizeof szExpected, "%08x", 4160u * 65536u + 4321u);
    EXPECT_EQ(strVersion, szExpected);
    EXPECT_EQ(strStamp.find_first_not_of("0123456789abcdef"), std::string::npos);
    BOOL bMarker = TRUE;
    // 9 is the answer for a current stamp. The marker variable starts as TRUE, so the FALSE
    // afterwards proves that CheckStamp wrote it and that a stamp alone is not taken for a marked
    // one.
    EXPECT_EQ(Check(hNote, &bMarker), 9);
    EXPECT_FALSE(bMarker);
    // With TRUE as the last argument StampNote writes the marker item KVG180516 beside the stamp.
    // The stamp must stay valid, as the next check shows.
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, TRUE), NOERROR);
    const std::string strMarker = Text(hNote, "KVG180516");
    EXPECT_EQ(strMarker.size(), 16u);
    EXPECT_EQ(strMarker.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Check(hNote, &bMarker), 9);
    EXPECT_TRUE(bMarker);
    // Saved and opened again, the stamp still holds.
    Save(hNote);
    NOTEID id = 0;
    NSFNoteGetInfo(hNote, _NOTE_ID, &id);
    NOTEHANDLE hAgain = NULLHANDLE;
    // Opening the note again by its ID reads the stored items, not those still in memory under the
    // first handle.
    ASSERT_EQ(NSFNoteOpen(m_hDb, id, 0, &hAgain), NOERROR);
    EXPECT_EQ(Check(hAgain, &bMarker), 9);
    EXPECT_TRUE(bMarker);
    NSFNoteClose(hAgain);
}

// A stamp is tied to the note's identity as well as its content. StampNote therefore has to settle
// the identity first; a stamp made without it would no longer match once the note is saved.
TEST_F(StampTest, ANoteNeverSavedIsGivenItsIdentityBeforeItIsStamped) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    AppendRaw(hNote, "Body", TYPE_COMPOSITE, Bytes(10, 'r'));
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, TRUE), NOERROR);
    NOTEID id = Save(hNote);
    NOTEHANDLE hAgain = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(m_hDb, id, 0, &hAgain), NOERROR);
    BOOL bMarker = FALSE;
    EXPECT_EQ(m_MailBox.CheckStamp(hAgain, &bMarker), 9);
    EXPECT_TRUE(bMarker);
    NSFNoteClose(hAgain);
}

TEST_F(StampTest, StampsThatThisInstallationDidNotWriteForThisNoteCountAsNone) {
    NOTEHANDLE hOther = NewMail();
    ASSERT_EQ(m_MailBox.StampNote(hOther, FALSE, FALSE), NOERROR);
    const std::string strOtherStamp = Text(hOther, "KVG101567");
    // The same content on another note.
    NOTEHANDLE hNote = NewMail();
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    const std::string strOwn = Text(hNote, "KVG101567");
    // Equal content must still give different stamps on different notes. Without this difference
    // the "copied from another note" case below would prove nothing.
    ASSERT_NE(strOwn, strOtherStamp);

    // The unkeyed form: version half 0010a0e1 of 416.4321 interleaved with the digest 000003e9.
    std::string strForged;
    // Builds a stamp of the right shape from values that need no key: the true version and the
    // plain digest, set digit by digit into alternate places. It must count as no stamp.
    char szVersion[9], szDigest[9];
    std::snprintf(szVersion, sizeof szVersion, "%08x", 4160u * 65536u + 4321u);
    std::snprintf(szDigest, sizeof szDigest, "%08x", m_MailBox.GetNoteDigest(hNote));
    for (int i = 0; i < 8; ++i)
        strForged += std::string(1, szVersion[i]) + szDigest[i];
    std::string strFlipped = strOwn;
    // Place 15 is odd and so belongs to the half tied to the note. The version half stays correct,
    // and the refusal can come only from the other half.
    strFlipped[15] = strFlipped[15] == '0' ? '1' : '0';

    // The results keep the kinds of refusal apart: 1 for no valid stamp of this note, 2 for text
    // of the wrong form, 3 for the zero stamp. The own stamp comes last, which shows that the note
    // was fit to pass all along.
    const struct {
        const char* pszCase;
        std::string strStamp;
        WORD wResult;
    } cases[] = {
        {"none", "", 1},
        {"malformed", "0123", 2},
        {"unkeyed digest", strForged, 1},
        {"copied from another note", strOtherStamp, 1},
        {"one digit changed", strFlipped, 1},
        {"zero stamp", "0000000000000000", 3},
        {"own", strOwn, 9},
    };
    for (const auto& c : cases) {
        // An empty string in the table means that the item is deleted, so that this case tests a
        // missing stamp and not an empty one.
        if (c.strStamp.empty())
            NSFItemDelete(hNote, "KVG101567", 0);
        else
            SetText(hNote, "KVG101567", c.strStamp);
        EXPECT_EQ(Check(hNote), c.wResult) << c.pszCase;
    }
}

TEST_F(StampTest, ChangedContentLosesTheStamp) {
    NOTEHANDLE hNote = NewMail(1000);
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    // Same sizes, other bytes: the digest of sizes alone would not see it.
    NSFItemDelete(hNote, "Body", 0);
    // Again 40 bytes of rich text, so GetNoteDigest gives the same value as before. The result 1
    // shows that the stamp also covers the bytes themselves.
    AppendRaw(hNote, "Body", TYPE_COMPOSITE, Bytes(40, 'X'));
    EXPECT_EQ(Check(hNote), 1);
    // Stamped afresh so that the second half starts from a current stamp; otherwise the last check
    // would fail because of the body and say nothing about the attachment.
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    EXPECT_EQ(Check(hNote), 9);
    NSFItemDelete(hNote, "$FILE", 0);
    AppendRaw(hNote, "$FILE", TYPE_OBJECT, FileObject("a.exe", 1001));
    EXPECT_EQ(Check(hNote), 1);
}

TEST_F(StampTest, AnAttachedFileKeepsItsStampThroughTheSaveAndLosesItWithOtherBytes) {
    const std::string strFile = DataDir() + "/report.txt";
    // The unnamed stream closes at the end of the statement, so all 300 bytes are in the file
    // before it is attached.
    std::ofstream(strFile, std::ios::binary) << std::string(300, 'a');
    NOTEHANDLE hNote = NewNote(m_hDb);
    ASSERT_EQ(NSFNoteAttachFile(hNote, "$FILE", 5, strFile.c_str(), "report.txt", 0), NOERROR);
    // The stamp has to be worked out from the file waiting to be stored and give the same value as
    // the stored object does later, or every stamp made before a save would be lost by it.
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR); // the file is not stored yet
    NOTEID id = Save(hNote);
    NOTEHANDLE hAgain = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(m_hDb, id, 0, &hAgain), NOERROR);
    EXPECT_EQ(Check(hAgain), 9);
    // The same name and size with other bytes.
    std::ofstream(strFile, std::ios::binary | std::ios::trunc) << std::string(300, 'b');
    BLOCKID bidItem = NULLBLOCKID;
    // Detaching needs the block ID of the attachment item, so the item is looked up first. The 5
    // is the length of "$FILE".
    ASSERT_EQ(NSFItemInfo(hAgain, "$FILE", 5, &bidItem, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFNoteDetachFile(hAgain, bidItem), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(hAgain, "$FILE", 5, strFile.c_str(), "report.txt", 0), NOERROR);
    EXPECT_EQ(Check(hAgain), 1);
    NSFNoteClose(hAgain);
}

// The result tells how the published versions differ from those in the stamp. A stamp made at DAT
// 4321 gives 5 when 4400 is published and 7 when 4300 is; a changed engine gives 6 for newer and 8
// for older. Extra signatures give 4 although engine and DAT are the same.
TEST_F(StampTest, TheVersionHalfIsJudgedAgainstThePublishedVersions) {
    const struct {
        const char* pszCase;
        const char* pszEngine;
        unsigned uDat;
        long lExtra;
        WORD wResult;
    } cases[] = {
        {"same", "4.1.60", 4321, 0, 9},
        {"newer DAT now", "4.1.60", 4400, 0, 5},
        {"newer engine now", "4.1.70", 4321, 0, 6},
        {"older DAT now", "4.1.60", 4300, 0, 7},
        {"older engine now", "4.1.50", 4321, 0, 8},
        {"extra signatures", "4.1.60", 4321, 2, 4},
    };
    for (const auto& c : cases) {
        // Puts the starting versions back, since the case before has left its own published.
        Publish("4.1.60", 4321, 0);
        NOTEHANDLE hNote = NewMail();
        ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
        ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, TRUE), NOERROR);
        // Published only after both stamp and marker are written, so these carry 4.1.60 and 4321
        // in each case and only the check sees the new values.
        Publish(c.pszEngine, c.uDat, c.lExtra);
        BOOL bMarker = 2;
        EXPECT_EQ(Check(hNote, &bMarker), c.wResult) << c.pszCase;
        // CheckStamp sets the marker only along with the result 9. For the other results here the
        // variable keeps its 2, even though each note does carry a marker.
        EXPECT_EQ(bMarker, c.wResult == 9 ? TRUE : 2) << c.pszCase;
    }
}

TEST_F(StampTest, WithoutACoordinationBlockTheVersionCannotVouch) {
    CVH_UT_AUCommunication NoBlock; // never created
    // Runs the same check with a block that was never created and with no block object at all. The
    // cast gives both list entries one pointer type, which the loop needs.
    for (CVH_UT_AUCommunication* pComms : {&NoBlock, static_cast<CVH_UT_AUCommunication*>(nullptr)}) {
        CVH_UT_MailBox MailBox(pComms, nullptr);
        NOTEHANDLE hNote = NewMail();
        ASSERT_EQ(MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
        // Stamping still succeeds, but the version half starts with 0, where engine 4160 would
        // give 1. The check then answers 4, so the stamp is not taken as current even right after
        // it was written.
        EXPECT_EQ(Text(hNote, "KVG101567").substr(0, 1), "0");
        BOOL bMarker = FALSE;
        EXPECT_EQ(MailBox.CheckStamp(hNote, &bMarker), 4);
    }
}

TEST_F(StampTest, WithoutTheAntiVirusProductOnlyAZeroVersionIsCurrent) {
    // Stamped before the products are changed, so this note carries a real version into the second
    // part of the test.
    NOTEHANDLE hWithVersion = NewMail();
    ASSERT_EQ(m_MailBox.StampNote(hWithVersion, FALSE, FALSE), NOERROR);
    SetProducts(2);
    NOTEHANDLE hNote = NewMail();
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    const std::string strStamp = Text(hNote, "KVG101567");
    // Looks only at the even places, the version half; the other half still depends on the note
    // and the key.
    for (size_t i = 0; i < 16; i += 2)
        EXPECT_EQ(strStamp[i], '0');
    BOOL bMarker = 2;
    EXPECT_EQ(m_MailBox.CheckStamp(hNote, &bMarker), 9);
    EXPECT_EQ(bMarker, 2); // the marker result is the anti-virus product's
    // Once the anti-virus product is gone, a stamp with a version in it gives 3, where the note
    // stamped with a zero version gives 9.
    EXPECT_EQ(Check(hWithVersion), 3);
}

// A marker is checked against the stamp beside it. One taken from another note, a made-up one or
// one in upper case does not count, yet none of them spoils the result of the stamp itself.
TEST_F(StampTest, AMarkerCountsOnlyWithTheStampItWasWrittenFor) {
    NOTEHANDLE hOther = NewMail();
    ASSERT_EQ(m_MailBox.StampNote(hOther, FALSE, FALSE), NOERROR);
    ASSERT_EQ(m_MailBox.StampNote(hOther, FALSE, TRUE), NOERROR);
    NOTEHANDLE hNote = NewMail();
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    BOOL bMarker = TRUE;
    const struct {
        const char* pszCase;
        std::string strMarker;
    } cases[] = {{"another note's", Text(hOther, "KVG180516")},
                 {"a constant", "1234567890123456"},
                 {"upper case", "ABCDEF0123456789"}};
    for (const auto& c : cases) {
        SetText(hNote, "KVG180516", c.strMarker);
        EXPECT_EQ(Check(hNote, &bMarker), 9) << c.pszCase;
        EXPECT_FALSE(bMarker) << c.pszCase;
    }
    // A new stamp (another scan) needs a new marker.
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, TRUE), NOERROR);
    EXPECT_EQ(Check(hNote, &bMarker), 9);
    EXPECT_TRUE(bMarker);
    // The new DAT number changes the version half, so the second stamp is sure to differ from the
    // one the marker was written for. The old marker stays on the note and must stop counting.
    Publish("4.1.60", 4322, 0);
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    EXPECT_EQ(Check(hNote, &bMarker), 9);
    EXPECT_FALSE(bMarker);
}

TEST_F(StampTest, TheKeyIsTheInstallationsOwnAndReadableOnlyByItsUser) {
    NOTEHANDLE hNote = NewMail();
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, TRUE), NOERROR); // a marker alone makes the key too
    struct stat info {};
    ASSERT_EQ(stat(KeyPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 32);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    EXPECT_EQ(Check(hNote), 9);
    // No other file was left behind by making it.
    int nFiles = 0;
    // Counts every name that begins with the key's name, so a leftover temporary file with a
    // suffix would raise the count above 1.
    for (const auto& entry : std::filesystem::directory_iterator(DataDir()))
        nFiles += entry.path().filename().string().rfind("talvex_stamp.key", 0) == 0;
    EXPECT_EQ(nFiles, 1);

    // Another installation's key: the same stamp is no stamp there.
    std::filesystem::remove(KeyPath());
    // With the key file gone, nothing can confirm the stamp, and the check gives 1 as for a note
    // without one. Stamping again then works under a new key.
    EXPECT_EQ(Check(hNote), 1);
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    EXPECT_EQ(Check(hNote), 9);
}

TEST_F(StampTest, ProcessesMakingTheKeyAtOnceAllUseTheOneThatWasMade) {
    // Sized before the threads start, so the references they hold stay valid. Each thread writes
    // only its own entry, which is why no lock is needed.
    std::vector<std::string> macs(8);
    std::vector<std::thread> makers;
    for (std::string& mac : macs)
        makers.emplace_back([&mac] {
            // Each thread has its own key object, as separate processes would, so they can agree
            // only through the key file.
            CVH_UT_StampKey Key;
            BYTE Out[CVH_UT_StampKey::MAC_SIZE] = {};
            // On failure the entry stays empty, and the size check below reports it. Comparing the
            // entries alone would pass if all of them had failed.
            if (Key.Mac("x", 1, Out) == NOERROR)
                mac.assign(reinterpret_cast<const char*>(Out), sizeof Out);
        });
    for (std::thread& maker : makers)
        maker.join();
    for (const std::string& mac : macs) {
        EXPECT_EQ(mac.size(), CVH_UT_StampKey::MAC_SIZE);
        EXPECT_EQ(mac, macs[0]);
    }
}

TEST_F(StampTest, TheMacIsHmacSha256UnderTheKeyFile) {
    // Stamps outlive the program that made them: the MAC stays the standard one.
    { std::ofstream(KeyPath(), std::ios::binary) << std::string(32, 'k'); }
    // The mode is set explicitly because a new file gets its permissions from the process's mask,
    // and a key file open to others is refused.
    ASSERT_EQ(chmod(KeyPath().c_str(), 0600), 0);
    CVH_UT_StampKey Key;
    BYTE Out[CVH_UT_StampKey::MAC_SIZE] = {};
    ASSERT_EQ(Key.Mac("The quick brown fox", 19, Out), NOERROR);
    std::string strHex;
    for (BYTE b : Out) {
        char sz[3];
        std::snprintf(sz, sizeof sz, "%02x", b);
        strHex += sz;
    }
    // A fixed value for a known key and text. If it changes, the stamps already lying in stored
    // notes stop matching.
    EXPECT_EQ(strHex, "783c20952b76375a966db56000df30dd7fc5f35f8950b1881731e52d9e40d233");
}

TEST_F(StampTest, AKeyWrittenOverInPlaceAfterItWasKeptIsTheKeyFromThen) {
    NOTEHANDLE hNote = NewMail();
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    // Once the file has settled its key is kept between stamps; a write in place gives it a new
    // change time, and the stamp made under the old key is none under the new one.
    struct stat info {};
    ASSERT_EQ(stat(KeyPath().c_str(), &info), 0);
    // Waits until the clock is more than two whole seconds past the file's change time: with a
    // change at second 100, until second 103. The next stamp then finds a settled file, the
    // condition for keeping its key in memory.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec > info.st_ctim.tv_sec + 2;
    }));
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    EXPECT_EQ(Check(hNote), 9);
    { std::fstream(KeyPath(), std::ios::in | std::ios::out | std::ios::binary) << std::string(32, 'n'); }
    // The stream was opened for reading and writing without truncation, so the file keeps its size
    // and permissions. The kept key must still be given up, or the old stamp would go on passing.
    EXPECT_EQ(Check(hNote), 1);
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    EXPECT_EQ(Check(hNote), 9);
}

TEST_F(StampTest, AKeyFileOthersCouldReadOrOfTheWrongSizeIsRefused) {
    NOTEHANDLE hNote = NewMail();
    ASSERT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), NOERROR);
    // Each row breaks one rule alone: the first two have the right size but a wrong mode, and the
    // last has the right mode but 31 bytes in place of 32.
    const struct {
        const char* pszCase;
        mode_t mode;
        size_t nSize;
    } cases[] = {{"readable by others", 0644, 32}, {"writable by the group", 0620, 32}, {"short", 0600, 31}};
    for (const auto& c : cases) {
        // Removed first so that the key is a new file in each case, with nothing left of the one
        // before.
        std::filesystem::remove(KeyPath());
        { std::ofstream(KeyPath(), std::ios::binary) << std::string(c.nSize, 'k'); }
        ASSERT_EQ(chmod(KeyPath().c_str(), c.mode), 0);
        EXPECT_EQ(m_MailBox.StampNote(hNote, FALSE, FALSE), VHERR_STAMP_KEY) << c.pszCase;
        // Stamping reports the bad key as an error, but checking does not: the stamp simply counts
        // as none, so the mail would be treated as not yet scanned.
        EXPECT_EQ(Check(hNote), 1) << c.pszCase;
        // Nothing was written over the refused key.
        EXPECT_EQ(std::filesystem::file_size(KeyPath()), c.nSize) << c.pszCase;
    }
}

} // namespace

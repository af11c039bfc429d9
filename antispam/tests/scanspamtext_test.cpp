// The anti-spam scan text of mail notes (plain, MIME with encoded headers and bodies, HTML, attachments
// stored as objects, oversized) and which notes are scored at all, forged checker headers included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include "antispam/CVH_UT_ScanSpamText.h"
#include "antispam/CVH_UT_SpamMark.h"
#include "notesrt/ods.h"
#include "tests/fixtures/spam_fixture.h"

namespace {

using namespace std::string_literals;
using nsftest::Bytes;
using spamtest::HeaderItem;

// One item of a fixture mail, appended in this order.
struct MailItem {
    std::string strName;
    WORD wType;
    // The value bytes without the leading type word; wType is handed to AppendRaw separately, so
    // an empty payload still makes an item that holds its type word and nothing else.
    Bytes payload;
};

// The default flag value 1 marks a header stored without its line end, for which the scan text
// supplies CRLF. A caller that passes 2 has to put "\r\n" into the body itself, as the "S\r\n"
// case does.
MailItem Header(const std::string& strName, const std::string& strBody, DWORD dwFlags = 1) {
    return {strName, TYPE_RFC822_TEXT, HeaderItem(strName, strBody, dwFlags)};
}
MailItem Text(const std::string& strName, const std::string& strText) {
    return {strName, TYPE_TEXT, strText};
}
// The flags are not derived from the strings: a part with a boundary must be given
// MIME_PART_HAS_BOUNDARY along with MIME_PART_HAS_HEADERS, as the base64 part of the MIME case
// does.
MailItem Part(const std::string& strBoundary, const std::string& strHeaders, const std::string& strBody,
              DWORD dwFlags = MIME_PART_HAS_HEADERS) {
    return {"Body", TYPE_MIME_PART, spamtest::MimePartItem(dwFlags, strBoundary, strHeaders, strBody)};
}

struct TextCase {
    const char* pszName;
    std::vector<MailItem> items;
    std::string strExpected;
};

// Supplies one fresh mailbox per test and the two helpers that the tests chain: Mail makes an
// unsaved note from items, Build turns it into scan text or a status string.
class ScanTextTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        m_hDb = CreateDb("mail.box");
    }
    // Items keep the order of the list, which matters because the scan text follows note order.
    // The note is not saved here; SavedMail adds that step where a note needs an identity.
    NOTEHANDLE Mail(const std::vector<MailItem>& items) {
        NOTEHANDLE hNote = NewNote(m_hDb);
        for (const MailItem& item : items)
            AppendRaw(hNote, item.strName, item.wType, item.payload);
        return hNote;
    }
    // The text, or "<status XXXX>" when the build fails (the pointer then must be NULL).
    static std::string Build(NOTEHANDLE hNote, DWORD dwMaxKB = 40) {
        // Starts at a non-null value, so that the nullptr check below proves BuildScanText cleared
        // the pointer on failure instead of leaving it as it was.
        char* pszText = reinterpret_cast<char*>(1);
        STATUS status = CVH_UT_ScanSpamText::BuildScanText(hNote, dwMaxKB, &pszText);
        if (status != NOERROR) {
            EXPECT_EQ(pszText, nullptr);
            char szStatus[32];
            std::snprintf(szStatus, sizeof szStatus, "<status %04X>", status);
            return szStatus;
        }
        // Reads up to the first zero byte. Text lost behind an embedded zero would therefore show
        // up as a shortened result.
        std::string strText(pszText);
        // On success the caller owns the buffer and releases it with free, not delete.
        std::free(pszText);
        return strText;
    }
    DBHANDLE m_hDb = NULLHANDLE;
};

TEST_F(ScanTextTest, TextOfEachKindOfMail) {
    const std::string kBoundary = "--b1\r\n";
    // Each case compares the whole text, so anything extra fails too: MIME_Version sits in the
    // first mail and must leave no trace. Parts flagged as object, shared object or skipped lose
    // their headers as well as their body, hence "H1\r\noneH5\r\ntwo". The s suffix keeps zero
    // bytes inside the literals, and the expected "ab" and "xyz" show them dropped, not replaced.
    // The two substr calls cut a value short while the lengths stored in it still describe the
    // full one.
    const TextCase cases[] = {
        {"plain: headers with line ends, the Message-ID line, the text part",
         {Header("From", "a@example.com"), Text("$MessageID", "<1@example.com>"), Header("Subject", "Hello"),
          Text("MIME_Version", "1.0"), Part("", "Content-Type: text/plain\r\n\r\n", "Hi there\r\n")},
         "From: a@example.com\r\nMessage-ID: <1@example.com>\r\nSubject: Hello\r\n"
         "Content-Type: text/plain\r\n\r\nHi there\r\n"},
        {"MIME: encoded header and base64 body exactly as stored, boundaries included",
         {Header("Subject", "=?utf-8?B?SMOpbGxv?="),
          Part("", "Content-Type: multipart/alternative; boundary=b1\r\n\r\n", "prolog\r\n"),
          Part(kBoundary, "Content-Transfer-Encoding: base64\r\n\r\n", "SGVsbG8=\r\n",
               MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS)},
         "Subject: =?utf-8?B?SMOpbGxv?=\r\n"
         "Content-Type: multipart/alternative; boundary=b1\r\n\r\nprolog\r\n"
         "--b1\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVsbG8=\r\n"},
        {"HTML part",
         {Header("Subject", "Offer"), Part("", "Content-Type: text/html\r\n\r\n", "<p>Buy <b>now</b></p>")},
         "Subject: Offer\r\nContent-Type: text/html\r\n\r\n<p>Buy <b>now</b></p>"},
        {"a part whose body is a database object adds nothing; its neighbours do",
         {Part("", "H1\r\n", "one"), Part("", "H2\r\n", "object-ref", MIME_PART_BODY_IN_DBOBJECT),
          Part("", "H3\r\n", "shared", MIME_PART_SHARED_DBOBJECT),
          Part("", "H4\r\n", "skip", MIME_PART_SKIP_FOR_CONVERSION), Part("", "H5\r\n", "two")},
         "H1\r\noneH5\r\ntwo"},
        {"header items in the note's order, not the mail's; no line end without flag value 1",
         {Header("Subject", "S\r\n", 2), Header("From", "f", 9), Header("To", "t", 0x11)},
         "Subject: S\r\nFrom: f\r\nTo: t\r\n"},
        {"a text item named in other letter case adds no Message-ID line",
         {Text("$messageid", "<x@y>"), Header("From", "f")},
         "From: f\r\n"},
        {"a $MessageID that is only its type word adds nothing",
         {Text("$MessageID", ""), Header("From", "f")},
         "From: f\r\n"},
        {"a zero byte in a part does not hide what follows",
         {Header("Subject", "a\0b"s), Part("", "H\r\n", "x\0\0y"s), Part("", "", "z")},
         "Subject: ab\r\nH\r\nxyz"},
        {"a header whose lengths run past its value is left out",
         {{"Bad", TYPE_RFC822_TEXT, HeaderItem("Bad", "body").substr(0, 20)}, Header("From", "f")},
         "From: f\r\n"},
        {"a MIME part whose byte count runs past its value is left out",
         {{"Body", TYPE_MIME_PART, spamtest::MimePartItem(0, "", "H\r\n", "long body").substr(0, 24)},
          Part("", "", "ok")},
         "ok"},
    };
    // All cases run even after one has failed; the case name in the message tells them apart.
    for (const TextCase& c : cases)
        EXPECT_EQ(Build(Mail(c.items)), c.strExpected) << c.pszName;
}

// The limit is given in KB, so 1 means 1024 bytes for headers and parts together. Text that would
// exceed it gives status 33C7 and no text at all, rather than a truncated one.
TEST_F(ScanTextTest, MaximumMessageSizeBoundsHeadersAndParts) {
    // "Subject: " + body + CRLF = 1000 bytes of headers.
    const MailItem header = Header("Subject", std::string(1000 - 11, 's'));
    // 1000 + 100 bytes is well past 1024.
    EXPECT_EQ(Build(Mail({header, Part("", "", std::string(100, 'p'))}), 1), "<status 33C7>");
    // 1000 + 24 = 1024: reaching the limit exactly is still allowed, and one byte more, in the
    // next check, is not.
    const std::string strFits = Build(Mail({header, Part("", "", std::string(24, 'p'))}), 1);
    EXPECT_EQ(strFits.size(), 1024u);
    EXPECT_EQ(Build(Mail({header, Part("", "", std::string(25, 'p'))}), 1), "<status 33C7>");
    // The Message-ID line is added whole or not at all.
    EXPECT_EQ(Build(Mail({header, Text("$MessageID", std::string(13, 'm'))}), 1), "<status 33C7>");
    // "Message-ID: " is 12 bytes and CRLF 2, so a 10-byte value makes a 24-byte line and exactly
    // 1024 in total. The 13-byte value above makes 27 and 1027.
    EXPECT_EQ(Build(Mail({header, Text("$MessageID", std::string(10, 'm'))}), 1).size(), 1024u);
}

TEST_F(ScanTextTest, MissingOutputIsRefused) {
    // The note is empty and the limit ordinary, which leaves the null output pointer as the reason
    // for the status.
    EXPECT_EQ(CVH_UT_ScanSpamText::BuildScanText(Mail({}), 40, nullptr), 0x3315);
}

// Adds the decision whether a note is scored to the mail helpers of the base class.
class CandidateTest : public ScanTextTest {
  protected:
    // The defaults are the values that permit scoring, so a test that omits them lets the note's
    // items alone decide.
    static BOOL Candidate(NOTEHANDLE hNote, BOOL bPrefs = TRUE, DWORD dwEnabled = 1) {
        return CVH_UT_ScanSpamText::IsScanCandidate(hNote, bPrefs, dwEnabled);
    }
    // A note in the mailbox with its own identity, as the router saves it.
    NOTEHANDLE SavedMail(const std::vector<MailItem>& items) {
        NOTEHANDLE hNote = Mail(items);
        // The save has to come before ProveMark, because a proof belongs to the note it was made
        // for and does not carry over to another one.
        Save(hNote);
        return hNote;
    }
};

TEST_F(CandidateTest, InternetMailOfAnEnabledBindingIsScored) {
    // Each of the three Internet items is enough by itself, but both switches must also be on: the
    // last two rows repeat the first with one switch off and expect FALSE.
    const struct {
        const char* pszName;
        std::vector<MailItem> items;
        BOOL bPrefs;
        DWORD dwEnabled;
        BOOL bExpected;
    } cases[] = {
        {"SMTPOriginator", {Text("SMTPOriginator", "a@b")}, TRUE, 1, TRUE},
        {"MIME_Version", {Text("MIME_Version", "1.0")}, TRUE, 1, TRUE},
        {"$NoteHasNativeMIME", {Text("$NoteHasNativeMIME", "1")}, TRUE, 1, TRUE},
        {"RFC822 headers alone are no Internet mail",
         {Header("From", "a@b"), Header("Subject", "x")},
         TRUE,
         1,
         FALSE},
        {"preferences not applied", {Text("SMTPOriginator", "a@b")}, FALSE, 1, FALSE},
        {"anti-spam disabled", {Text("SMTPOriginator", "a@b")}, TRUE, 0, FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Candidate(SavedMail(c.items), c.bPrefs, c.dwEnabled), c.bExpected) << c.pszName;
}

// A marker counts for nothing without a valid proof, whether it is stored as an RFC822 header or
// as a plain text item.
TEST_F(CandidateTest, MarkersThatCameWithTheMailDoNotSpareIt) {
    const MailItem smtp = Text("SMTPOriginator", "spammer@example.com");
    // The headers any sender can write, and a made-up proof beside them.
    EXPECT_TRUE(Candidate(SavedMail({smtp, Header(VH_ITEM_CHECKERVERSION, "3.2.1")})));
    EXPECT_TRUE(Candidate(SavedMail({smtp, Header(VH_ITEM_OWNNOTE, "Y")})));
    EXPECT_TRUE(Candidate(SavedMail({smtp, Text(VH_ITEM_OWNNOTE, "Y")})));
    // The invented proof is 64 characters of plain text. Its mere presence beside the marker must
    // not be enough.
    EXPECT_TRUE(Candidate(SavedMail(
        {smtp, Header(VH_ITEM_CHECKERVERSION, "3.2.1"), Text(VH_ITEM_SPAMPROOF, std::string(64, 'a'))})));
}

TEST_F(CandidateTest, OnlyMarkersThisInstallationProvedSpareTheMail) {
    const MailItem smtp = Text("SMTPOriginator", "a@example.com");
    NOTEHANDLE hScored = SavedMail({smtp, Header(VH_ITEM_CHECKERVERSION, "3.2.1")});
    // Stores the proof in the note as VH_ITEM_SPAMPROOF; the check right after it sees the proof
    // in the open note, before any save.
    ASSERT_EQ(CVH_UT_SpamMark::ProveMark(hScored, VH_ITEM_CHECKERVERSION), NOERROR);
    EXPECT_FALSE(Candidate(hScored));
    Save(hScored);
    EXPECT_FALSE(Candidate(hScored)) << "the proof holds after the save";

    // The value "N" shows that the proof spares the mail whatever the marker says.
    NOTEHANDLE hOwn = SavedMail({smtp, Text(VH_ITEM_OWNNOTE, "N")});
    ASSERT_EQ(CVH_UT_SpamMark::ProveMark(hOwn, VH_ITEM_OWNNOTE), NOERROR);
    EXPECT_FALSE(Candidate(hOwn));

    // The same header and proof copied onto another mail prove nothing there.
    NOTEHANDLE hCopy = SavedMail({smtp, Header(VH_ITEM_CHECKERVERSION, "3.2.1")});
    // ItemValue returns the value with its two-byte type word in front. AppendRaw gets the type as
    // an argument, so the word is cut off to avoid storing it twice.
    const std::string strProof = ItemValue(hScored, VH_ITEM_SPAMPROOF).substr(2);
    AppendRaw(hCopy, VH_ITEM_SPAMPROOF, TYPE_TEXT_LIST, strProof);
    EXPECT_TRUE(Candidate(hCopy));

    // A proved header whose value changed, or that has a second item of its name beside it.
    NSFItemDelete(hScored, VH_ITEM_CHECKERVERSION, 0);
    AppendRaw(hScored, VH_ITEM_CHECKERVERSION, TYPE_RFC822_TEXT, HeaderItem(VH_ITEM_CHECKERVERSION, "9.9.9"));
    EXPECT_TRUE(Candidate(hScored));
    // The second item even has the same value as the proved one; two items of one name are enough
    // to void the proof.
    AppendRaw(hOwn, VH_ITEM_OWNNOTE, TYPE_TEXT, "N");
    EXPECT_TRUE(Candidate(hOwn));
}

TEST_F(CandidateTest, NoProofWithoutAKey) {
    NOTEHANDLE hNote = SavedMail({Text("SMTPOriginator", "a@b"), Header(VH_ITEM_CHECKERVERSION, "1")});
    // Proves the mark while the key file is still acceptable, so the later result can be put down
    // to the changed mode.
    ASSERT_EQ(CVH_UT_SpamMark::ProveMark(hNote, VH_ITEM_CHECKERVERSION), NOERROR);
    // A key file others may read is refused: the proof then vouches for nothing.
    const std::string strKey = DataDir() + "/talvex_stamp.key";
    // Mode 0644 adds read permission for group and others.
    ASSERT_EQ(chmod(strKey.c_str(), 0644), 0);
    // The refused key affects both directions: the proof made earlier is no longer accepted, and
    // the next line shows that no new one can be made.
    EXPECT_TRUE(Candidate(hNote));
    EXPECT_NE(CVH_UT_SpamMark::ProveMark(hNote, VH_ITEM_CHECKERVERSION), NOERROR);
}

} // namespace

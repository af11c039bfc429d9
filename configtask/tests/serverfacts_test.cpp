// Dates and versions the tasks report: kept in the server-specific entry, so that the next hand-out
// carries them, and in the server-specific document; the rescan window sent to the on-demand
// scanner.
#include "docman_fixture.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "notesrt/ostime.h"

namespace {

using docmantest::DocManTest;
using indextest::Texts;

// Drives the document manager through its request slots and checks what its notices leave behind.
// A test puts a notice in slot 12 and runs ScanSlots, then requests the configuration through slot
// 13 or opens the stored document, so the served entry and the document are checked apart. SetUp
// has to start the manager first, because notices and replies go through m_pDocMan. Times lie a
// given number of hours ahead of now, so that the dates within one test differ.
class ServerFactsTest : public DocManTest {
  protected:
    void SetUp() override {
        DocManTest::SetUp();
        ASSERT_EQ(StartDocMan(), NOERROR);
    }
    // ScanSlots has to run before anything is checked, because the notice is handled there; a slot
    // code back at 0 shows that it was taken. A failing ASSERT leaves only this helper, and the
    // test goes on.
    void Notice(WORD wCode, const void* pParams, size_t size) {
        Queue(12, wCode, pParams, size);
        m_pDocMan->ScanSlots();
        ASSERT_EQ(Slot(12).wCode, 0) << "a notice is taken";
    }
    // The notice carries the four-byte handle of the block, not the text itself. The manager takes
    // over the block, hence the check that it is gone afterwards.
    void TextNotice(WORD wCode, const char* pszText) {
        const DWORD h = TextBlock(pszText);
        Notice(wCode, &h, sizeof h);
        EXPECT_FALSE(BlockExists(h)) << "the text block is freed";
    }
    void ScanStart(DWORD dwKey, const TIMEDATE& when) {
        // Packed by hand: bytes 0 to 7 hold the time and bytes 8 to 11 the key.
        BYTE params[12];
        std::memcpy(params, &when, 8);
        std::memcpy(params + 8, &dwKey, 4);
        Notice(CMREQ_SET_OD_SCAN_START, params, sizeof params);
    }
    Read Served() {
        Queue(13, CMREQ_SERVER_CONFIG);
        m_pDocMan->ScanSlots();
        return TakeReply(13);
    }
    // A text list of the server-specific document as stored.
    Texts DocTexts(const char* pszItem) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(m_hAV, m_pDocMan->GetServerConfigNoteID(), 0, &hNote), NOERROR);
        Texts texts;
        const WORD wCount = NSFItemGetTextListEntries(hNote, pszItem);
        for (WORD i = 0; i < wCount; ++i) {
            char sz[256] = {};
            // One byte of the zeroed buffer is held back, so that the text ends with a zero even
            // when an entry fills the rest.
            NSFItemGetTextListEntry(hNote, pszItem, i, sz, sizeof sz - 1);
            texts.push_back(sz);
        }
        NSFNoteClose(hNote);
        return texts;
    }
    BOOL DocTime(const char* pszItem, TIMEDATE* pTime) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(m_hAV, m_pDocMan->GetServerConfigNoteID(), 0, &hNote), NOERROR);
        const BOOL b = NSFItemGetTime(hNote, pszItem, pTime);
        NSFNoteClose(hNote);
        return b;
    }
    // Now and n hours later, in the runtime's ordered form.
    static TIMEDATE Time(DWORD dwHours) {
        TIMEDATE t;
        OSCurrentTIMEDATE(&t);
        // Both halves are joined into one 64-bit number so that a carry out of the low DWORD
        // reaches the high one. The unit is a hundredth of a second: one hour adds 3600 * 100 =
        // 360000.
        unsigned long long ull = (static_cast<unsigned long long>(t.Innards[1]) << 32) | t.Innards[0];
        ull += static_cast<unsigned long long>(dwHours) * 3600 * 100;
        t.Innards[0] = static_cast<DWORD>(ull);
        t.Innards[1] = static_cast<DWORD>(ull >> 32);
        return t;
    }
    static std::string Text(const TIMEDATE& t) {
        char sz[81] = {};
        WORD w = 0;
        ConvertTIMEDATEToText(nullptr, nullptr, &t, sz, 80, &w);
        // The length comes from w, so the text needs no terminator of its own.
        return std::string(sz, w);
    }
    // Works on the list of names, since a lookup in texts by name cannot show that an item is
    // there twice.
    static size_t Count(const Read& read, const std::string& strName) {
        return static_cast<size_t>(std::count(read.names.begin(), read.names.end(), strName));
    }
};

TEST_F(ServerFactsTest, VersionNoticesReachTheNextHandOutAndTheDocument) {
    // Taken before the notices, because the number of SS_ copies is later compared with this
    // hand-out and not with a fixed figure.
    const Read before = Served();
    TextNotice(CMREQ_SET_ENGINE_VERSION, "6.0.1");
    TextNotice(CMREQ_SET_DAT_VERSION, "4711");
    TextNotice(CMREQ_SET_EXTRADAT_COUNT, "3");
    TextNotice(CMREQ_SET_EXTRADAT_LIST, "A;B;C");
    const Read after = Served();
    EXPECT_EQ(after.texts.at("CurrentEngineVersion"), Texts{"6.0.1"});
    EXPECT_EQ(after.texts.at("CurrentDATVersion"), Texts{"4711"});
    EXPECT_EQ(after.texts.at("CurrentExtraDATViruses"), Texts{"3"});
    EXPECT_EQ(Count(after, "SS_CurrentExtraDATVirusList"), 1u) << "the list replaces the document's copy";
    EXPECT_EQ(after.texts.at("SS_CurrentExtraDATVirusList"), Texts{"A;B;C"});
    EXPECT_EQ(Count(after, "SS_CurrentEngineVersion"), Count(before, "SS_CurrentEngineVersion"))
        << "the copy made when the document was indexed stays beside the new item";
    EXPECT_EQ(DocTexts("SS_CurrentEngineVersion"), Texts{"6.0.1"});
    EXPECT_EQ(DocTexts("SS_CurrentDATVersion"), Texts{"4711"});
    EXPECT_EQ(DocTexts("SS_CurrentExtraDATViruses"), Texts{"3"});
    EXPECT_EQ(DocTexts("SS_CurrentExtraDATVirusList"), Texts{"A;B;C"});
}

TEST_F(ServerFactsTest, LastScanDatesAreMergedByTheirKey) {
    const TIMEDATE t1 = Time(1), t2 = Time(2), t3 = Time(3), t4 = Time(4);
    ScanStart(12, t1);
    EXPECT_EQ(Served().texts.at("LastODScanDate"), Texts{"12|" + Text(t1)}) << "one value on a new item";
    ScanStart(7, t2);
    ScanStart(12, t3);
    EXPECT_EQ(Served().texts.at("LastODScanDate"), (Texts{"12|" + Text(t3), "7|" + Text(t2)}))
        << "key 12 replaced in its place";
    // Key 1 comes after key 12 on purpose: a match on the digits alone would find "1" at the front
    // of "12|" and overwrite the wrong date.
    ScanStart(1, t4);
    const Texts expected{"12|" + Text(t3), "7|" + Text(t2), "1|" + Text(t4)};
    EXPECT_EQ(Served().texts.at("LastODScanDate"), expected) << "\"12|\" does not begin with \"1|\"";
    EXPECT_EQ(DocTexts("SS_LastODScanDate"), expected);
}

TEST_F(ServerFactsTest, CleanDatesAreWrittenAtMostOnceIn300SecondsAndStartTheRescanWindow) {
    CVH_UT_MessageQ od(CVH_UT_String("KVG$MQ_OD"), 0);
    auto rescan = [&](const TIMEDATE& to) {
        Notice(CMREQ_OA_RESCAN_TO_OD, &to, sizeof to);
        // The message is 26 bytes long: the ID in bytes 0 and 1, the start of the window from byte
        // 10, its end from byte 18. Bytes 2 to 9 are not checked.
        BYTE msg[26] = {};
        WORD wLength = sizeof msg;
        EXPECT_EQ(od.MQGetStructMsg(0, 0, msg, &wLength), NOERROR);
        EXPECT_EQ(wLength, 26);
        WORD wID = 0;
        TIMEDATE from, end;
        std::memcpy(&wID, msg, 2);
        std::memcpy(&from, msg + 10, 8);
        std::memcpy(&end, msg + 18, 8);
        EXPECT_EQ(wID, 0x0129);
        EXPECT_EQ(std::memcmp(&end, &to, 8), 0);
        return from;
    };
    const TIMEDATE to = Time(10);
    TIMEDATE minimum;
    TimeConstant(TIMEDATE_MINIMUM, &minimum);
    TIMEDATE from = rescan(to);
    EXPECT_EQ(std::memcmp(&from, &minimum, 8), 0) << "before any clean date: the minimum time";

    const TIMEDATE c1 = Time(1), c2 = Time(2), c3 = Time(3);
    Notice(CMREQ_SET_OA_CLEAN_DATE, &c1, sizeof c1);
    TIMEDATE stored{};
    ASSERT_TRUE(DocTime("SS_LastOAScanDate", &stored));
    EXPECT_EQ(std::memcmp(&stored, &c1, 8), 0) << "the first notice writes the document";
    Notice(CMREQ_SET_OA_CLEAN_DATE, &c2, sizeof c2);
    ASSERT_TRUE(DocTime("SS_LastOAScanDate", &stored));
    EXPECT_EQ(std::memcmp(&stored, &c1, 8), 0) << "within 300 s only the memory changes";
    // The document still holds c1 here, so a window that starts at c2 must come from the date kept
    // in memory.
    from = rescan(to);
    EXPECT_EQ(std::memcmp(&from, &c2, 8), 0) << "the window starts at the last clean date";
    m_pDocMan->SetLastCleanDateWrite(0); // as if 300 s had passed
    Notice(CMREQ_SET_OA_CLEAN_DATE, &c3, sizeof c3);
    ASSERT_TRUE(DocTime("SS_LastOAScanDate", &stored));
    EXPECT_EQ(std::memcmp(&stored, &c3, 8), 0);
}

} // namespace

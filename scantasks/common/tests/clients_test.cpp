// The scanner tasks' configuration clients against the real document manager serving in another
// thread, and the caches of the on-access work entries.
#include <atomic>
#include <thread>
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "configtask/tests/docman_fixture.h"
#include "codes/VH_Codes.h"

namespace {

using docmantest::DocManTest;
using indextest::Texts;

// Serves the clients from a second thread, since their calls wait for the manager's answer. A test
// stops that thread when it drives m_pDocMan itself or wants to show that a call needs no answer.
class ClientsTest : public DocManTest {
  protected:
    void SetUp() override {
        DocManTest::SetUp();
        ASSERT_EQ(StartDocMan(), NOERROR);
        StartServing();
    }
    void TearDown() override {
        // The thread uses m_pDocMan, so it is joined before the base fixture's teardown runs.
        StopServing();
        DocManTest::TearDown();
    }
    void StartServing() {
        // Set before the thread exists; otherwise its loop could read false and end at once.
        m_bServe = true;
        m_Server = std::thread([this] {
            // The Notes runtime wants each thread that calls it initialised, and terminated again
            // by that same thread.
            NotesInitThread();
            while (m_bServe) {
                m_pDocMan->ScanSlots();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            NotesTermThread();
        });
    }
    void StopServing() {
        m_bServe = false;
        // Stopping twice is harmless: TearDown also comes here after a test that stopped the
        // server itself, or when SetUp ended before starting it.
        if (m_Server.joinable())
            m_Server.join();
    }
    // Until the manager has taken what is queued.
    void Drain() {
        // Gives up silently after 2000 waits of a millisecond, at least two seconds; a message
        // that never arrived then shows in the caller's next check.
        for (int i = 0; i < 2000 && Header().wQueueHead != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // An empty queue does not mean that the last entry is fully handled. Joining the thread
        // lets the running ScanSlots pass finish before the test goes on.
        StopServing();
        StartServing();
    }
    // Inside the tests this member hides the indextest::Texts named above. A missing item gives an
    // empty list, so callers check the size before they index.
    static std::vector<std::string> Texts(CVH_CM_Config& config, const char* pszItem) {
        std::vector<std::string> out;
        CVH_CM_Item* pItem = nullptr;
        if (config.GetItem(CVH_UT_String(pszItem), &pItem) != NOERROR)
            return out;
        for (WORD i = 0; i < pItem->GetCount(); ++i)
            out.push_back(indextest::Native(*pItem->GetTextValue(i)));
        return out;
    }

    std::atomic<bool> m_bServe{false};
    std::thread m_Server;
};

TEST_F(ClientsTest, TheOnAccessClientGetsTheMailConfigurationAndItsNoticesReachTheManager) {
    CVH_CM_OAInterface client(&m_File);
    ASSERT_EQ(client.Logon(6), NOERROR);
    CVH_CM_Config mail;
    ASSERT_EQ(client.GetEmailConfig(&mail), NOERROR);
    EXPECT_EQ(mail.GetNoteID(), Id("Mail"));

    TIMEDATE when;
    OSCurrentTIMEDATE(&when);
    EXPECT_EQ(client.SetOACleanDate(&when), NOERROR);
    CVH_UT_MessageQ od(CVH_UT_String("KVG$MQ_OD"), 0);
    EXPECT_EQ(client.RequestOARescan(&when), NOERROR);
    // Both notices are only queued so far; reading the on-demand queue without this wait would
    // race with the manager.
    Drain();
    BYTE msg[26] = {};
    WORD wLength = sizeof msg;
    ASSERT_EQ(od.MQGetStructMsg(0, 0, msg, &wLength), NOERROR);
    EXPECT_EQ(std::memcmp(msg + 10, &when, 8), 0) << "the window starts at the clean date just reported";
    CVH_CM_Config server;
    ASSERT_EQ(client.GetServerSpecificConfig(&server), NOERROR);
    CVH_CM_Item* pItem = nullptr;
    // Only the presence of the item is checked; its value is not compared.
    EXPECT_EQ(server.GetItem(CVH_UT_String("LastOAScanDate"), &pItem), NOERROR);
}

// A global, because ClockFn is a plain function pointer and cannot carry a captured variable.
TIMEDATE g_WipNow{};
void WipClock(TIMEDATE* pTime) {
    *pTime = g_WipNow;
}

TEST_F(ClientsTest, TheScannersWorkTableReportsTheCleanDateOfWhatItFreed) {
    CVH_UT_WipShared shared;
    ASSERT_EQ(shared.Open(FALSE), NOERROR);
    const BYTE dbID[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    OSCurrentTIMEDATE(&g_WipNow);
    // Starting ten minutes back keeps the three entries, a minute apart, in the past: they are
    // added 600, 540 and 480 seconds before now.
    TimeDateAdjust(&g_WipNow, -600);
    TIMEDATE expected{};
    {
        // The caches can be null because no entry here is given a database or a configuration. The
        // table is destroyed at the end of this block, so Drain also covers what it queued up to
        // then.
        CVH_UT_WipTable table(WIP_TYPE_ONACCESS, shared.Header(), shared.Mutex(), nullptr, nullptr, &m_File);
        table.SetClock(WipClock);
        WipTicket t[3];
        for (DWORD i = 0; i < 3; ++i) {
            ASSERT_EQ(table.AddEntry(WIP_NOTE_UPDATED, dbID, i + 1, WIP_SUBKIND_NOTE, &t[i]), NOERROR);
            if (i == 1)
                expected = g_WipNow;
            TimeDateAdjust(&g_WipNow, 60);
        }
        table.CompleteEntry(&t[0], TRUE);
        table.CompleteEntry(&t[1], TRUE);
        table.PurgeCompleted(); // the third entry is still open: the date stops before it
        EXPECT_EQ(table.GetEntryCount(TRUE), 1u);
    }
    // Counted from the first entry, the freed ones were added at 0 and 60 seconds and the open one
    // at 120, so the reported date is 59.
    TimeDateAdjust(&expected, -1);
    Drain();
    // This client never sets a clean date itself, so the start of the window can only come from
    // what the table reported.
    CVH_CM_OAInterface client(&m_File);
    ASSERT_EQ(client.Logon(6), NOERROR);
    CVH_UT_MessageQ od(CVH_UT_String("KVG$MQ_OD"), 0);
    TIMEDATE to;
    // About nine minutes later than the expected date, so a message carrying this end date at
    // offset 10 would fail the comparison.
    OSCurrentTIMEDATE(&to);
    EXPECT_EQ(client.RequestOARescan(&to), NOERROR);
    Drain();
    BYTE msg[26] = {};
    WORD wLength = sizeof msg;
    ASSERT_EQ(od.MQGetStructMsg(0, 0, msg, &wLength), NOERROR);
    EXPECT_EQ(std::memcmp(msg + 10, &expected, 8), 0) << "the last freed entry's time, less a second";
}

TEST_F(ClientsTest, WithoutAMailConfigurationTheManagerAnswersNotFound) {
    // ScanInternalMQ is called from the test's own thread below and must not run beside the
    // serving loop.
    StopServing();
    const WORD wDeleted = 0x29;
    BYTE msg[6];
    const NOTEID mail = Id("Mail");
    ASSERT_EQ(NSFNoteDelete(m_hAV, mail, 0), NOERROR);
    // The layout of OA_HANDLE_MSG: the id MSG_CM_CONFIG_DELETED in two bytes, then the note id in
    // four.
    std::memcpy(msg, &wDeleted, 2);
    std::memcpy(msg + 2, &mail, 4);
    CVH_UT_MessageQ cm(CVH_UT_String(CM_QUEUE_NAME), 0);
    ASSERT_EQ(cm.MQSendStructMsg(msg, sizeof msg, 2), NOERROR);
    // The deletion is processed before serving resumes, so the request below cannot be answered
    // from the state before it.
    m_pDocMan->ScanInternalMQ();
    StartServing();
    CVH_CM_OAInterface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    CVH_CM_Config config;
    EXPECT_EQ(client.GetEmailConfig(&config), VHERR_CM_DOC_NOT_FOUND);
    EXPECT_EQ(config.GetItemCount(), 0);
}

TEST_F(ClientsTest, TheOnDemandClientMarksPathLookupsAndReportsScanStarts) {
    CVH_CM_ODInterface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    CVH_CM_Config config;
    // The lookup goes through a base reference, so the TypeOfScan value checked below also holds
    // for callers that know only the interface.
    CVH_CM_Interface& base = client;
    ASSERT_EQ(base.GetConfigByDbPath(CVH_UT_String("mail/a.nsf"), &config), NOERROR) << "through the base";
    EXPECT_EQ(config.GetNoteID(), Id("Mail files"));
    EXPECT_EQ(Texts(config, "TypeOfScan"), (std::vector<std::string>{"1"}));
    CVH_CM_Config none;
    EXPECT_EQ(client.GetOAConfigByDbPath(CVH_UT_String("elsewhere/x.nsf"), &none), VHERR_CM_DOC_NOT_FOUND);

    TIMEDATE when;
    OSCurrentTIMEDATE(&when);
    EXPECT_EQ(client.SetODScanStartDate(Id("Weekly"), when.Innards[0], when.Innards[1]), NOERROR);
    Drain();
    CVH_CM_Config server;
    ASSERT_EQ(client.GetServerSpecificConfig(&server), NOERROR);
    const auto values = Texts(server, "LastODScanDate");
    ASSERT_EQ(values.size(), 1u);
    // A starts-with test: rfind from position 0 can match only there. The bar belongs to the
    // prefix so that id 231 does not pass for 2310.
    EXPECT_EQ(values[0].rfind(std::to_string(Id("Weekly")) + "|", 0), 0u) << values[0];
}

TEST_F(ClientsTest, NoticesNeedALogonAndAServingManager) {
    CVH_CM_OAInterface client(&m_File);
    TIMEDATE when{};
    DWORD dwThrown = 0;
    try {
        // Without a logon the status is thrown as a DWORD; after the logon below, failures come
        // back as return values.
        client.SetOACleanDate(&when);
    } catch (DWORD dw) {
        dwThrown = dw;
    }
    EXPECT_EQ(dwThrown, VHERR_OBJECT_STATE);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    // The thread keeps scanning; clearing the flag in the shared header is enough for the client
    // to refuse.
    Header().bReady = 0;
    EXPECT_EQ(client.SetOACleanDate(&when), VHERR_CM_NOT_RUNNING);
    EXPECT_EQ(client.RequestOARescan(&when), VHERR_CM_NOT_RUNNING);
    Header().bReady = 1;
}

TEST_F(ClientsTest, TheConfigurationCacheFetchesOnceAndFreesAfterTheLastRelease) {
    CVH_CM_OAInterface client(&m_File);
    ASSERT_EQ(client.Logon(1), NOERROR);
    CVH_UT_Mutex mutex(CVH_UT_String("CT_CACHE"), 10000);
    CVH_CM_ConfigCache cache(&mutex, &client);
    DWORD dwFirst = 0, dwSecond = 0;
    CVH_CM_Config* pFirst = nullptr;
    CVH_CM_Config* pSecond = nullptr;
    CM_CONFIG_LIST* pList = nullptr;
    ASSERT_EQ(cache.Get(Id("Weekly"), &dwFirst, &pFirst, &pList), NOERROR);
    EXPECT_EQ(pFirst->GetNoteID(), Id("Weekly"));
    StopServing(); // a second fetch would now time out
    ASSERT_EQ(cache.Get(Id("Weekly"), &dwSecond, &pSecond, &pList), NOERROR);
    EXPECT_EQ(dwSecond, dwFirst);
    EXPECT_EQ(pSecond, pFirst);
    EXPECT_EQ(cache.GetConfig(dwFirst), pFirst);
    // Equal references still count separately: two calls of Get need two calls of Release.
    cache.Release(dwFirst);
    EXPECT_EQ(cache.GetConfig(dwFirst), pFirst) << "one reference is left";
    cache.Release(dwSecond);
    DWORD dwSize = 0;
    // The reference is itself a runtime memory handle, so asking for its size fails once the node
    // is gone.
    EXPECT_NE(OSMemGetSize(dwFirst, &dwSize), NOERROR) << "the node is freed";
    StartServing();
    EXPECT_EQ(cache.Get(0x7FF0, &dwFirst, &pFirst, &pList), VHERR_CM_DOC_NOT_FOUND);
    // The variable still held the freed reference, so this shows that a failed fetch resets it to
    // 0.
    EXPECT_EQ(dwFirst, 0u);

    // Construction without a mutex is accepted; the missing piece is reported by the first Get, as
    // a throw.
    CVH_CM_ConfigCache unusable(nullptr, &client);
    DWORD dwThrown = 0;
    try {
        unusable.Get(1, &dwFirst, &pFirst, &pList);
    } catch (DWORD dw) {
        dwThrown = dw;
    }
    EXPECT_EQ(dwThrown, VHERR_OBJECT_STATE);
}

// A configuration fetched by path or built from a note: the lookup by its note id never hands it
// out in place of the document the manager serves under that id.
TEST_F(ClientsTest, AnAdoptedConfigurationIsItsOwnNodeFreedWithItsLastRelease) {
    CVH_CM_OAInterface client(&m_File);
    ASSERT_EQ(client.Logon(1), NOERROR);
    CVH_UT_Mutex mutex(CVH_UT_String("CT_ADOPT"), 10000);
    CVH_CM_ConfigCache cache(&mutex, &client);
    // Allocated here and never deleted here: the cache takes the object over with Adopt.
    auto* pServed = new CVH_CM_Config;
    ASSERT_EQ(client.GetConfigByNoteID(Id("Weekly"), pServed, 1), NOERROR);
    const DWORD dwAdopted = cache.Adopt(pServed, nullptr);
    EXPECT_EQ(cache.GetConfig(dwAdopted), pServed);
    EXPECT_EQ(cache.GetBanList(dwAdopted), nullptr);
    DWORD dwFetched = 0;
    CVH_CM_Config* pFetched = nullptr;
    CM_CONFIG_LIST* pList = nullptr;
    // The adopted node carries the same note id, yet Get must fetch a second object under a
    // reference of its own.
    ASSERT_EQ(cache.Get(Id("Weekly"), &dwFetched, &pFetched, &pList), NOERROR);
    EXPECT_NE(dwFetched, dwAdopted);
    EXPECT_NE(pFetched, pServed);
    cache.Release(dwAdopted);
    DWORD dwSize = 0;
    EXPECT_NE(OSMemGetSize(dwAdopted, &dwSize), NOERROR) << "freed with its one release";
    EXPECT_EQ(cache.GetConfig(dwFetched), pFetched);
    cache.Release(dwFetched);

    DWORD dwThrown = 0;
    try {
        cache.Adopt(nullptr, nullptr);
    } catch (DWORD dw) {
        dwThrown = dw;
    }
    EXPECT_EQ(dwThrown, VHERR_MISSING_ARGUMENT);
}

TEST_F(ClientsTest, TheDatabaseCacheSharesOpenDatabasesByTheExactPath) {
    CVH_UT_Mutex mutex(CVH_UT_String("CT_DBCACHE"), 10000);
    CVH_UT_DbCache cache(&mutex);
    DBHANDLE h1 = NULLHANDLE, h2 = NULLHANDLE, h3 = NULLHANDLE;
    DWORD r1 = 0, r2 = 0, r3 = 0;
    ASSERT_EQ(cache.Open(CVH_UT_String("mail/a.nsf"), &h1, &r1), NOERROR);
    ASSERT_EQ(cache.Open(CVH_UT_String("mail/a.nsf"), &h2, &r2), NOERROR);
    EXPECT_EQ(h2, h1);
    EXPECT_EQ(r2, r1);
    ASSERT_EQ(cache.Open(CVH_UT_String("mail/A.nsf"), &h3, &r3), NOERROR);
    EXPECT_NE(r3, r1) << "another letter case is a node of its own";
    CVH_UT_String* pPath = nullptr;
    cache.GetPath(r3, &pPath);
    EXPECT_EQ(indextest::Native(*pPath), "mail/A.nsf");
    EXPECT_EQ(cache.GetHandle(r1), h1);
    EXPECT_EQ(cache.Release(r1), NOERROR);
    // r2 equals r1, so this looks at the same node after one of its two users has left.
    EXPECT_EQ(cache.GetHandle(r2), h1) << "still open for the second user";
    EXPECT_EQ(cache.Release(r2), NOERROR);
    DBHANDLE hNone = NULLHANDLE;
    DWORD rNone = 0;
    EXPECT_EQ(cache.Open(CVH_UT_String("no/such.nsf"), &hNone, &rNone), 1);
    EXPECT_EQ(rNone, 0u);
    // The node of the third open was never released and is left to Clear.
    cache.Clear();
}

} // namespace

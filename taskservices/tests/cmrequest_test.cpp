// Configuration requests through the slot file: against the test playing the manager (time-outs,
// the queue after a request was given up) and against the manager double in a process of its own.
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include "tests/fixtures/cm_fixture.h"
#include "notesrt/osmem.h"
#include "base/diag/CVH_UT_Session.h"
#include "codes/VH_Codes.h"

namespace {

// Lets a test play the manager by hand on the mapped slot file: Queue and TakenAndWaiting look at
// it, TakeHead and ReplyFailed do the manager's half of a request, and WaitFor bridges the gap to
// clients running in other threads. Entry numbers count from 1, so entry 7 is slots[6], and 0
// means no entry.
class RequestTest : public SlotFileTest {
  protected:
    // One second keeps the tests that let a request run out short; tests that need a longer wait
    // call SetTimeout on their client.
    RequestTest() : SlotFileTest({{"TALVEX_CMCONFIG_TIMEOUT", "1"}}) {}

    // The queue's entry numbers from head to tail (at most 10), read under "SL".
    std::vector<WORD> Queue() {
        CVH_UT_Mutex mutex(CVH_UT_String(CM_SLOTFILE_MUTEX), 10000);
        mutex.Lock();
        std::vector<WORD> queue;
        // The limit of 10 ends the walk even if the links form a ring, for example when an entry
        // linked twice points to itself.
        for (WORD w = m_pView->header.wQueueHead; w != 0 && queue.size() < 10;
             w = m_pView->slots[w - 1].wNextIndex)
            queue.push_back(w);
        // The extra 0 makes a comparison with the expected entries fail: links 7, 8 with a tail of
        // 7 come back as {7, 8, 0}.
        if (!queue.empty() && queue.back() != m_pView->header.wQueueTail)
            queue.push_back(0); // the tail is not the last entry
        mutex.Unlock();
        return queue;
    }
    // Whether the entry's request is off the queue (taken by the manager) and still unanswered.
    bool TakenAndWaiting(WORD wEntry, WORD wCode) {
        // Tests for an empty queue, not for this one entry being unlinked, so it can only become
        // true while no other client has a request queued. An answer changes the code, which is
        // why an unchanged code means still waiting.
        CVH_UT_Mutex mutex(CVH_UT_String(CM_SLOTFILE_MUTEX), 10000);
        mutex.Lock();
        const bool bTaken = m_pView->header.wQueueHead == 0 && m_pView->slots[wEntry - 1].wCode == wCode;
        mutex.Unlock();
        return bTaken;
    }
    // Takes the head entry off the queue as the manager does; returns its number and code.
    std::pair<WORD, WORD> TakeHead() {
        // An empty queue gives {0, 0} and changes nothing.
        CVH_UT_Mutex mutex(CVH_UT_String(CM_SLOTFILE_MUTEX), 10000);
        mutex.Lock();
        ConfigSlotFileHeader& header = m_pView->header;
        WORD w = header.wQueueHead;
        WORD wCode = 0;
        if (w != 0) {
            // The successor must be read before the entry's own link is cleared, or the rest of
            // the queue would be lost.
            header.wQueueHead = m_pView->slots[w - 1].wNextIndex;
            m_pView->slots[w - 1].wNextIndex = 0;
            // Head and tail become 0 together; a tail left behind would name an entry that is no
            // longer linked.
            if (header.wQueueHead == 0)
                header.wQueueTail = 0;
            // The code is read before the mark is cleared, so the caller still sees
            // CMREQ_ABANDONED for a request that was given up.
            wCode = m_pView->slots[w - 1].wCode;
            // Clearing the mark frees the entry for its client's next request. A live request
            // keeps its code until ReplyFailed replaces it.
            if (wCode == CMREQ_ABANDONED)
                m_pView->slots[w - 1].wCode = 0;
        }
        mutex.Unlock();
        return {w, wCode};
    }
    void ReplyFailed(WORD wSlot, WORD wStatus) {
        // Status and reply code change under one hold of the mutex, so a client that reads under
        // it finds them together. The status takes the first bytes of the parameters, over
        // whatever the request had put there.
        CVH_UT_Mutex mutex(CVH_UT_String(CM_SLOTFILE_MUTEX), 10000);
        mutex.Lock();
        std::memcpy(m_pView->slots[wSlot - 1].params, &wStatus, sizeof wStatus);
        m_pView->slots[wSlot - 1].wCode = CMREPLY_FAILED;
        mutex.Unlock();
    }
    template <typename Pred> void WaitFor(Pred pred) {
        // Polls for at least four seconds, 2000 turns of 2 ms, then tries the predicate a last
        // time. A failure ends only this helper, not the test that called it. Predicates may take
        // the mutex, so the caller must not hold it.
        for (int i = 0; i < 2000 && !pred(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(pred());
    }
};

TEST_F(RequestTest, TimeOutFromNotesIni) {
    struct Case {
        const char* pszValue;
        DWORD dwSeconds;
    } cases[] = {{"1", 1}, {"60", 60}, {"0", 30}, {"", 30}, {"x", 30}};
    // The value is set before the client is made, and each case has a new client. A value of 0 and
    // a text without a number both give the default of 30 seconds.
    for (const Case& c : cases) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(TALVEX_CMCONFIG_TIMEOUT),
                                            CVH_UT_String(c.pszValue));
        CVH_CM_Interface client(&m_File);
        EXPECT_EQ(client.GetTimeout(), c.dwSeconds) << c.pszValue;
    }
}

TEST_F(RequestTest, ManagerNotRunningRefusesAtOnceAndRequestBeforeLogonIsThrown) {
    CVH_CM_Interface client(&m_File);
    CVH_CM_Config config;
    // Asking before the logon is an error in the caller and is thrown, whereas a manager that is
    // not running comes back as a status.
    EXPECT_EQ(Thrown([&] { client.GetServerSpecificConfig(&config); }), DWORD(VHERR_OBJECT_STATE));
    SetReady(1);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    // Ready is taken back only after the logon, so the request fails for want of a manager and not
    // for want of an entry.
    SetReady(0);
    EXPECT_EQ(client.GetServerSpecificConfig(&config), VHERR_CM_NOT_RUNNING);
    EXPECT_TRUE(Queue().empty());
}

// A request given up stays linked: a later request of the same client must neither cut the queue
// behind it nor link the entry twice, and every waiting client gets its own answer.
TEST_F(RequestTest, GivenUpRequestLeavesTheQueueWhole) {
    // The logons give a entry 7 and b entry 8. Entry 7 is given up, b queues behind it, and a then
    // asks again while its old request is still linked.
    SetReady(1);
    CVH_CM_Interface a(&m_File), b(&m_File);
    ASSERT_EQ(a.Logon(PROGID_DYNAMIC), NOERROR);
    ASSERT_EQ(b.Logon(PROGID_DYNAMIC), NOERROR);
    // Only b gets the long wait here; a keeps the one second from the fixture so that its first
    // request runs out quickly.
    b.SetTimeout(30);
    CVH_CM_Config config;
    EXPECT_EQ(a.GetConfigByNoteID(10, &config, 1), VHERR_CM_TIMEOUT);
    // The entry is marked but not unlinked: whoever takes the head has to skip it and clear the
    // mark.
    EXPECT_EQ(m_pView->slots[6].wCode, CMREQ_ABANDONED);

    STATUS statusB = 0, statusA = 0;
    // No configuration object is needed, since the test answers these requests with a failure
    // status.
    std::thread tb([&] { statusB = b.GetConfigByNoteID(20, nullptr, 1); });
    // The second request of a may start only once b is linked behind entry 7; otherwise the order
    // under test would not arise.
    WaitFor([&] { return Queue() == std::vector<WORD>{7, 8}; });
    a.SetTimeout(30);
    std::thread ta([&] { statusA = a.GetConfigByNoteID(30, nullptr, 1); });
    // That nothing happens cannot be polled for, so the test gives a some time in which a wrong
    // second linking would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Queue(), (std::vector<WORD>{7, 8})); // a waits: its entry is still linked

    EXPECT_EQ(TakeHead(), (std::pair<WORD, WORD>{7, CMREQ_ABANDONED})); // skipped, mark cleared
    // With the mark gone a can use its entry again, now at the tail: the order has turned from 7,
    // 8 to 8, 7.
    WaitFor([&] { return Queue() == std::vector<WORD>{8, 7}; });
    EXPECT_EQ(TakeHead(), (std::pair<WORD, WORD>{8, CMREQ_CONFIG_BY_NOTEID}));
    // The two replies carry different statuses, so an answer that reached the wrong client would
    // be seen below.
    ReplyFailed(8, 0x1111);
    EXPECT_EQ(TakeHead(), (std::pair<WORD, WORD>{7, CMREQ_CONFIG_BY_NOTEID}));
    ReplyFailed(7, 0x2222);
    tb.join();
    ta.join();
    EXPECT_EQ(statusB, 0x1111);
    EXPECT_EQ(statusA, 0x2222);
    EXPECT_TRUE(Queue().empty());
}

// A manager that takes over from a killed one empties the entries of the clients it keeps: a wait
// for a reply ends on the emptied code within one turn.
TEST_F(RequestTest, AnEntryEmptiedByATakeOverEndsTheWait) {
    SetReady(1);
    CVH_CM_Interface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    // Long enough that the wait must end through the emptied entry; running out of time would give
    // VHERR_CM_TIMEOUT instead.
    client.SetTimeout(5);
    STATUS status = NOERROR;
    std::thread waiting([&] { status = client.GetServerSpecificConfig(nullptr); });
    WaitFor([&] { return Queue() == std::vector<WORD>{7}; });
    CVH_UT_Mutex mutex(CVH_UT_String(CM_SLOTFILE_MUTEX), 10000);
    // Head, tail and code are emptied under one hold of the mutex, so a client that takes it never
    // meets a half-emptied state.
    mutex.Lock();
    m_pView->header.wQueueHead = m_pView->header.wQueueTail = 0;
    m_pView->slots[6].wCode = 0;
    // Read before the mutex is released, so the difference below counts the turns made after the
    // entry was emptied; more than one would mean that the client overlooked it.
    const DWORD dwRoundsAtReset = client.GetPollRounds();
    mutex.Unlock();
    // The join comes before status is read, because the waiting thread writes it.
    waiting.join();
    EXPECT_EQ(status, VHERR_CM_NOT_RUNNING);
    EXPECT_LE(client.GetPollRounds() - dwRoundsAtReset, 1u);
    EXPECT_EQ(m_pView->slots[6].wCode, 0) << "nothing given up to clear";
}

// A reply left in the entry by a wait that ended without taking it does not block the entry.
TEST_F(RequestTest, StaleReplyIsTakenBeforeTheNextRequest) {
    SetReady(1);
    CVH_CM_Interface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    // The block plays the configuration of an earlier reply that nobody collected: its handle goes
    // into the parameters of entry 7, and the code says that the reply is done.
    MEMHANDLE hBlock = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(MEM_SHARE, sizeof(CM_CONFIG_BLOCK_HEAD), &hBlock), NOERROR);
    *OSLock(CM_CONFIG_BLOCK_HEAD, hBlock) = CM_CONFIG_BLOCK_HEAD{1, 0};
    OSUnlock(hBlock);
    // Copied as bytes because the parameters are a raw area that holds a different content for
    // each request.
    std::memcpy(m_pView->slots[6].params, &hBlock, sizeof hBlock);
    m_pView->slots[6].wCode = CMREPLY_DONE;

    std::thread manager([&] {
        // The queue shows entry 7 only if the client has cleared the old reply away and linked its
        // new request.
        WaitFor([&] { return Queue() == std::vector<WORD>{7}; });
        EXPECT_EQ(TakeHead(), (std::pair<WORD, WORD>{7, CMREQ_SERVER_CONFIG}));
        // The old reply said done, so a not-found status at the client can only come from the new
        // request.
        ReplyFailed(7, VHERR_CM_DOC_NOT_FOUND);
    });
    CVH_CM_Config config;
    EXPECT_EQ(client.GetServerSpecificConfig(&config), VHERR_CM_DOC_NOT_FOUND);
    manager.join();
    // Giving back the share does not free the block; the test allocated it and frees it after this
    // look at the count.
    EXPECT_EQ(OSLock(CM_CONFIG_BLOCK_HEAD, hBlock)->dwUsageCount, 0u); // its share went back
    OSUnlock(hBlock);
    OSMemFree(hBlock);
}

TEST_F(RequestTest, AlertKeysAndUNIDTexts) {
    // Leading blanks and tabs are skipped and digits are read up to the first other character, so
    // "  42x" gives 42, while "x42" has no number at its start and gives 0.
    struct Case {
        const char* pszKey;
        DWORD dwKey;
    } cases[] = {{"42", 42}, {"  42x", 42}, {"x42", 0}, {"", 0}, {"\t7", 7}};
    for (const Case& c : cases)
        EXPECT_EQ(CVH_CM_Interface::AlertKey(CVH_UT_String(c.pszKey)), c.dwKey) << c.pszKey;
    UNID unid{};
    // The text is four groups of eight hexadecimal digits, the high word of each pair first: group
    // one goes to File.Innards[1], group two to File.Innards[0]. The lower-case c shows that case
    // does not matter.
    ASSERT_TRUE(CVH_CM_Interface::UNIDFromText(CVH_UT_String("0000000A0000000B0000000c0000000D"), &unid));
    EXPECT_EQ(unid.File.Innards[1], 0xAu);
    EXPECT_EQ(unid.File.Innards[0], 0xBu);
    EXPECT_EQ(unid.Note.Innards[1], 0xCu);
    EXPECT_EQ(unid.Note.Innards[0], 0xDu);
    // One digit short, 31 instead of 32, is refused, and so is a G in the right length.
    EXPECT_FALSE(CVH_CM_Interface::UNIDFromText(CVH_UT_String("0000000A0000000B0000000C0000000"), &unid));
    EXPECT_FALSE(CVH_CM_Interface::UNIDFromText(CVH_UT_String("0000000A0000000B0000000C0000000G"), &unid));
}

TEST_F(RequestTest, VersionIsQueuedAtOnceAndTheNextWaitsUntilItIsTaken) {
    SetReady(1);
    CVH_CM_AUInterface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_AU), NOERROR);
    // Returns although nobody plays the manager: a version is a notice, and the client does not
    // wait for a reply to it.
    ASSERT_EQ(client.SetEngineVersion(CVH_UT_String("5.4.00")), NOERROR);
    EXPECT_EQ(Queue(), std::vector<WORD>{5});
    EXPECT_EQ(m_pView->slots[4].wCode, CMREQ_SET_ENGINE_VERSION);
    // The parameters begin with the handle of a memory block that holds the text; whoever takes
    // the notice gets the block with it.
    MEMHANDLE hText = 0;
    std::memcpy(&hText, m_pView->slots[4].params, sizeof hText);
    DWORD dwSize = 0;
    ASSERT_EQ(OSMemGetSize(hText, &dwSize), NOERROR);
    EXPECT_EQ(dwSize, 14u);
    // Nobody takes the first one: the second is not queued.
    EXPECT_EQ(client.SetDATVersion(CVH_UT_String("4.1.23")), VHERR_CM_TIMEOUT);
    EXPECT_EQ(Queue(), std::vector<WORD>{5});
    EXPECT_EQ(m_pView->slots[4].wCode, CMREQ_SET_ENGINE_VERSION);
    // The notice was never taken, so its text block is still there for the test to free.
    OSMemFree(hText);
}

TEST_F(RequestTest, NoteDeletionCallbackDeletesOnlyRealNotes) {
    ASSERT_EQ(NSFDbCreate("au.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("au.nsf", &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    NSFNoteCreate(hDb, &hNote);
    NSFItemSetText(hNote, "Form", "Log", 3);
    NSFNoteUpdate(hNote, 0);
    NOTEID id = 0;
    // The ID is read after the update, since a new note gets its ID when it is first written.
    NSFNoteGetInfo(hNote, _NOTE_ID, &id);
    NSFNoteClose(hNote);
    // An ID of 0 counts as success but deletes nothing, as the note can still be opened
    // afterwards.
    EXPECT_EQ(DeleteNoteCallback(&hDb, 0), NOERROR);
    EXPECT_EQ(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR);
    NSFNoteClose(hNote);
    EXPECT_EQ(DeleteNoteCallback(&hDb, id), NOERROR);
    EXPECT_NE(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR);
    EXPECT_EQ(DeleteNoteCallback(&hDb, id), NOERROR); // already gone: the enumeration goes on
    NSFDbClose(hDb);
}

// The test database that the manager double serves.
class DoubleTest : public RequestTest {
  public:
    // Public ways to the start arguments for RunClients, which is a free function and not a
    // member.
    std::string IniArgPublic() const { return IniArg(); }
    std::string WinRootPublic() const { return WinRoot(); }

  protected:
    // Writes one document for each kind of request, closes the database and only then starts the
    // double on it.
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("talvex/config.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("talvex/config.nsf", &m_hDb), NOERROR);
        // TestCoversPath is the database path for which the double hands out this document.
        m_OA = Add({{"Form", "OASConfig"}, {"OA_ConfigName", "oa"}, {"TestCoversPath", "mail\\user.nsf"}});
        m_OD = Add({{"Form", "ODSConfig"}, {"OD_ConfigName", "od"}});
        m_Server = Add({{"Form", "VHXConfig"}, {"SS_ConfigName", "server"}});
        m_Alert = Add({{"Form", "EmailAlertConfig"}, {"EA_ConfigName", "alert"}, {"EA_AlertKey", "42"}});
        m_AU = Add({{"Form", "(AUConfig)"}, {"AU_ConfigName", "au"}});
        m_Spam = Add({{"Form", "ServerDoc"}, {"US_ConfigName", "spam"}});
        m_Rule = Add({{"Form", "ContentRules"}, {"CR_ConfigName", "rule"}});
        // TestNoReply makes the double take a request for this document and leave it unanswered,
        // which the time-out, stop and kill tests rely on.
        m_Stuck = Add({{"Form", "OASConfig"}, {"OA_ConfigName", "stuck"}, {"TestNoReply", "1"}});
        NSFDbClose(m_hDb);
        m_pDouble = StartDouble("talvex/config.nsf", m_nHoldMs);
        // With a hold time SetUp returns without waiting for "serving", so that a test can queue
        // requests while the double is not yet taking any.
        if (m_nHoldMs == 0) {
            ASSERT_EQ(m_pDouble->ReadLine(), "serving");
        }
    }
    NOTEID Add(const std::vector<std::pair<std::string, std::string>>& fields) {
        NOTEHANDLE hNote = NULLHANDLE;
        NSFNoteCreate(m_hDb, &hNote);
        for (const auto& [name, value] : fields)
            NSFItemSetText(hNote, name.c_str(), value.c_str(), static_cast<WORD>(value.size()));
        NSFNoteUpdate(hNote, 0);
        NOTEID id = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        return id;
    }
    static std::string Value(CVH_CM_Config& config, const char* pszName) {
        CVH_CM_Item* pItem = nullptr;
        if (config.GetItem(CVH_UT_String(pszName), &pItem) != NOERROR)
            return "<none>";
        CVH_UT_String text(*pItem->GetTextValue(0));
        return text.GetNative();
    }
    // The usage count of the block the double announced last.
    DWORD LastBlockCount() {
        std::string line = m_pDouble->ReadUntil("block ");
        // Skips the six characters of "block ", so "block 12" gives handle 12.
        MEMHANDLE hBlock = static_cast<MEMHANDLE>(std::strtoul(line.c_str() + 6, nullptr, 10));
        auto* pHead = OSLock(CM_CONFIG_BLOCK_HEAD, hBlock);
        // A block that cannot be locked gives a count that no test expects, so it is not mistaken
        // for 0 users.
        if (pHead == nullptr)
            return 0xFFFFFFFF;
        DWORD dw = pHead->dwUsageCount;
        OSUnlock(hBlock);
        return dw;
    }
    // Opens the database anew, because SetUp has closed m_hDb before the double was started.
    UNID UnidOf(NOTEID id) {
        DBHANDLE hDb = NULLHANDLE;
        NSFDbOpen("talvex/config.nsf", &hDb);
        NOTEHANDLE hNote = NULLHANDLE;
        NSFNoteOpen(hDb, id, 0, &hNote);
        ORIGINATORID oid{};
        NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
        NSFNoteClose(hNote);
        NSFDbClose(hDb);
        UNID unid{};
        // The originator ID begins with the same File and Note parts that make up the UNID, so
        // copying its first bytes is enough.
        std::memcpy(&unid, &oid, sizeof unid);
        return unid;
    }
    // The reverse of UNIDFromText, with the high word of each pair first; 32 digits and the
    // terminator fit into the 40 characters.
    static std::string UnidText(const UNID& u) {
        char sz[40];
        std::snprintf(sz, sizeof sz, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0],
                      u.Note.Innards[1], u.Note.Innards[0]);
        return sz;
    }

    int m_nHoldMs = 0; // the double takes no request for so long after it is ready
    DBHANDLE m_hDb = NULLHANDLE;
    // Filled by SetUp, so these IDs are 0 in a constructor and have to be read in the test body.
    NOTEID m_OA = 0, m_OD = 0, m_Server = 0, m_Alert = 0, m_AU = 0, m_Spam = 0, m_Rule = 0, m_Stuck = 0;
    std::unique_ptr<ChildProcess> m_pDouble;
};

TEST_F(DoubleTest, EachRequestKindGetsItsDocumentAndGivesBackItsShare) {
    CVH_CM_AUInterface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_AU), NOERROR);
    client.SetTimeout(10);
    struct Case {
        const char* pszWhat;
        std::function<STATUS(CVH_CM_Config*)> request;
        NOTEID NoteID;
        const char* pszItem;
        const char* pszValue;
    };
    const UNID ruleUnid = UnidOf(m_Rule);
    // The prefix of the form is gone from the item names asked for, OA_ConfigName being found as
    // ConfigName; only the server document keeps its US_. The path differs in case from the stored
    // one, and the alert key has a leading blank, yet both find their document.
    const Case cases[] = {
        {"by note id", [&](CVH_CM_Config* p) { return client.GetConfigByNoteID(m_OD, p, 1); }, m_OD,
         "ConfigName", "od"},
        {"by path",
         [&](CVH_CM_Config* p) { return client.GetConfigByDbPath(CVH_UT_String("MAIL\\User.nsf"), p); }, m_OA,
         "ConfigName", "oa"},
        {"server", [&](CVH_CM_Config* p) { return client.GetServerSpecificConfig(p); }, m_Server,
         "ConfigName", "server"},
        {"alert", [&](CVH_CM_Config* p) { return client.GetAlertConfig(CVH_UT_String(" 42"), p); }, m_Alert,
         "ConfigName", "alert"},
        {"unid", [&](CVH_CM_Config* p) { return client.GetConfigByUNID(&ruleUnid, p); }, m_Rule, "ConfigName",
         "rule"},
        {"spam server", [&](CVH_CM_Config* p) { return client.GetServerDocConfig(p); }, m_Spam,
         "US_ConfigName", "spam"},
        {"update", [&](CVH_CM_Config* p) { return client.GetAUConfig(m_AU, p); }, m_AU, "ConfigName", "au"},
    };
    for (const Case& c : cases) {
        CVH_CM_Config config;
        ASSERT_EQ(c.request(&config), NOERROR) << c.pszWhat;
        EXPECT_EQ(config.GetNoteID(), c.NoteID) << c.pszWhat;
        EXPECT_EQ(Value(config, c.pszItem), c.pszValue) << c.pszWhat;
        // The configuration is still alive here, so a count of 0 shows that the client gives its
        // share back when it has read the block, not when the object is destroyed.
        EXPECT_EQ(LastBlockCount(), 0u) << c.pszWhat;
    }
    // Served again from the same block: the count goes up for the reader and back to 0.
    CVH_CM_Config again;
    ASSERT_EQ(client.GetConfigByNoteID(m_OD, &again, 1), NOERROR);
    EXPECT_EQ(Value(again, "ConfigName"), "od");
}

TEST_F(DoubleTest, MissingDocumentsGiveTheManagersStatus) {
    CVH_CM_AUInterface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_AU), NOERROR);
    CVH_CM_Config config;
    // The note exists but is no update document, so finding the ID alone is not enough.
    EXPECT_EQ(client.GetAUConfig(m_OA, &config), VHERR_CM_DOC_NOT_FOUND);
    // This text gives the key 0, which does not match the document's 42.
    EXPECT_EQ(client.GetAlertConfig(CVH_UT_String("x42"), &config), VHERR_CM_DOC_NOT_FOUND);
    EXPECT_EQ(client.GetConfigByDbPath(CVH_UT_String("other.nsf"), &config), VHERR_CM_DOC_NOT_FOUND);
    EXPECT_EQ(client.GetConfigByNoteID(0x7777, &config, 1), VHERR_CM_DOC_NOT_FOUND);
}

TEST_F(DoubleTest, BanContentListHoldsTheDocumentsFound) {
    CVH_CM_Interface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    const std::string good = UnidText(UnidOf(m_Rule));
    // Of the three UNIDs one belongs to a document, one is a digit short and one is well formed
    // but unknown.
    CVH_UT_String strB("B"), strA("A"), g(good.c_str()), shortText(good.substr(1).c_str()),
        unknown("0000000100000002000000030000000F");
    CVH_UT_String* what[] = {&strA, &strB};
    CVH_UT_String* unids[] = {&g, &shortText, &unknown};
    CVH_CM_Config scan;
    scan.AppendItem(new CVH_CM_Item(CVH_UT_String("WhatToScan"), CM_ITEM_TEXTLIST, what, 2));
    scan.AppendItem(new CVH_CM_Item(CVH_UT_String("BanContentListUNID"), CM_ITEM_TEXTLIST, unids, 3));
    CM_CONFIG_LIST* pList = nullptr;
    ASSERT_EQ(client.GetBanContentConfigs(scan, &pList), NOERROR);
    ASSERT_NE(pList, nullptr);
    // The two bad UNIDs are left out without failing the call, so three entries give a list of
    // one.
    ASSERT_EQ(pList->wCount, 1);
    EXPECT_EQ(pList->pConfigs[0]->GetNoteID(), m_Rule);
    // Takes the address of the pointer so that it can set it to null as well as free the list.
    CVH_CM_Interface::FreeConfigList(&pList);
    EXPECT_EQ(pList, nullptr);

    CVH_CM_Config noBan;
    // A count of 1 takes only "A" from the array. Without "B" in WhatToScan the UNIDs are not
    // looked up, and the call succeeds with no list.
    noBan.AppendItem(new CVH_CM_Item(CVH_UT_String("WhatToScan"), CM_ITEM_TEXT, what, 1));
    noBan.AppendItem(new CVH_CM_Item(CVH_UT_String("BanContentListUNID"), CM_ITEM_TEXTLIST, unids, 3));
    EXPECT_EQ(client.GetBanContentConfigs(noBan, &pList), NOERROR);
    EXPECT_EQ(pList, nullptr);
}

TEST_F(DoubleTest, VersionsAreQueuedWithoutReplyAndEachWaitsForTheLast) {
    CVH_CM_AUInterface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_AU), NOERROR);
    // The argument is refused before anything is written, which the untouched code of entry 5
    // confirms in the next check.
    EXPECT_EQ(Thrown([&] { client.SetDATVersion(CVH_UT_String()); }), DWORD(VHERR_MISSING_ARGUMENT));
    EXPECT_EQ(m_pView->slots[4].wCode, 0);
    // All four notices go through entry 5, so each call has to wait until the double has taken the
    // one before; this also fixes the order of the lines read below.
    EXPECT_EQ(client.SetEngineVersion(CVH_UT_String("5.4.00")), NOERROR);
    EXPECT_EQ(client.SetDATVersion(CVH_UT_String("4.1.23")), NOERROR);
    EXPECT_EQ(client.SetExtraDATViruses(CVH_UT_String("3")), NOERROR);
    EXPECT_EQ(client.SetExtraDATVirusList(CVH_UT_String("a|b")), NOERROR);
    EXPECT_EQ(m_pDouble->ReadUntil("version"), "version 0x134 5.4.00");
    EXPECT_EQ(m_pDouble->ReadUntil("version"), "version 0x135 4.1.23");
    EXPECT_EQ(m_pDouble->ReadUntil("version"), "version 0x136 3");
    EXPECT_EQ(m_pDouble->ReadUntil("version"), "version 0x137 a|b");
}

TEST_F(DoubleTest, UnansweredRequestTimesOutAndTheNextOneIsServed) {
    CVH_CM_Interface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    CVH_CM_Config config;
    // The double takes this request but never answers, so the fixture's one second runs out. The
    // next request uses the same entry and must get its own document.
    EXPECT_EQ(client.GetConfigByNoteID(m_Stuck, &config, 1), VHERR_CM_TIMEOUT);
    EXPECT_EQ(client.GetConfigByNoteID(m_OA, &config, 1), NOERROR);
    EXPECT_EQ(Value(config, "ConfigName"), "oa");
}

TEST_F(DoubleTest, ManagerStoppingEndsTheWait) {
    CVH_CM_Interface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    // Far longer than the 300 ms before the stop signal, so the wait cannot end by running out of
    // time.
    client.SetTimeout(30);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_pDouble->Signal(SIGTERM);
    });
    CVH_CM_Config config;
    EXPECT_EQ(client.GetConfigByNoteID(m_Stuck, &config, 1), VHERR_CM_NOT_RUNNING);
    stopper.join();
    EXPECT_EQ(m_pDouble->ReadUntil("stopped"), "stopped");
}

// A killed manager leaves its ready byte set: its clients answer as when no manager runs, without
// queueing anything, and without a single turn of waiting.
TEST_F(DoubleTest, AKilledManagerIsAnsweredAsNoneWithoutWaiting) {
    CVH_CM_AUInterface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_AU), NOERROR);
    m_pDouble->Kill();
    // The ready byte alone would still promise a manager, so the client has to notice the death in
    // some other way.
    ASSERT_EQ(m_pView->header.bReady, 1);
    CVH_CM_Config config;
    // One request without a text, one that carries a path and one notice that expects no reply:
    // none of them may leave a trace in the queue or in the entry.
    const std::pair<const char*, std::function<STATUS()>> cases[] = {
        {"lookup", [&] { return client.GetServerSpecificConfig(&config); }},
        {"by path", [&] { return client.GetConfigByDbPath(CVH_UT_String("mail\\user.nsf"), &config); }},
        {"notice", [&] { return client.SetEngineVersion(CVH_UT_String("5.4.00")); }},
    };
    for (const auto& [pszWhat, request] : cases) {
        EXPECT_EQ(request(), VHERR_CM_NOT_RUNNING) << pszWhat;
        EXPECT_EQ(client.GetPollRounds(), 0u) << pszWhat;
        EXPECT_TRUE(Queue().empty()) << pszWhat;
        EXPECT_EQ(m_pView->slots[PROGID_AU - 1].wCode, 0) << pszWhat;
    }
}

// A manager killed while a client waits for its answer: the wait ends within one turn of its death.
TEST_F(DoubleTest, AManagerKilledDuringAWaitEndsItWithinAPollRound) {
    CVH_CM_Interface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    client.SetTimeout(5);
    // The logon was dynamic, so the entry number is asked for and not assumed.
    const WORD wEntry = client.GetProgID();
    DWORD dwRoundsAtDeath = 0;
    std::thread killer([&] {
        // The double has taken the request off the queue and will never answer it.
        WaitFor([&] { return TakenAndWaiting(wEntry, CMREQ_CONFIG_BY_NOTEID); });
        m_pDouble->Kill();
        // Read after the kill, so turns made while the manager still lived are not counted against
        // the limit of one.
        dwRoundsAtDeath = client.GetPollRounds();
    });
    CVH_CM_Config config;
    EXPECT_EQ(client.GetConfigByNoteID(m_Stuck, &config, 1), VHERR_CM_NOT_RUNNING);
    // The join must come before the comparison, since the killer thread writes dwRoundsAtDeath.
    killer.join();
    EXPECT_LE(client.GetPollRounds() - dwRoundsAtDeath, 1u);
}

// Several client processes at once, one of which gives a request up: each gets its own answers.
void RunClients(DoubleTest& test, const std::vector<std::pair<std::string, std::string>>& clients,
                const std::string& strStuckNote, bool bStuckFirst, ConfigSlotFile* pView) {
    // Each client is a pair of note ID and expected name. The last pair belongs to the client that
    // gives up: only its name is used, as its notes come in strStuckNote. The child reports "ok
    // 40" after its 40 rounds.
    const std::string program = std::string(TALVEX_TEST_BIN_DIR) + "/taskservices_child_cmclient";
    auto start = [&](const std::string& timeout, const std::string& note, const std::string& value) {
        return std::make_unique<ChildProcess>(
            program,
            std::vector<std::string>{test.IniArgPublic(), test.WinRootPublic(), timeout, note, value, "40"});
    };
    std::unique_ptr<ChildProcess> stuck;
    if (bStuckFirst) {
        // Its request is linked first, so the others queue behind it.
        stuck = start("1", strStuckNote, clients.back().second);
        for (int i = 0; i < 2000 && pView->header.wQueueHead == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<std::unique_ptr<ChildProcess>> others;
    // Stops before the last pair, which is started separately with a time-out of 1 second instead
    // of 20.
    for (size_t i = 0; i + 1 < clients.size(); ++i)
        others.push_back(start("20", clients[i].first, clients[i].second));
    if (!stuck)
        stuck = start("1", strStuckNote, clients.back().second);
    for (size_t i = 0; i < others.size(); ++i)
        EXPECT_EQ(others[i]->ReadLine(), "ok 40") << clients[i].second;
    EXPECT_EQ(stuck->ReadLine(), "given up 332A");
    // Its own later request is answered, or times out while its given-up one is still queued.
    const std::string last = stuck->ReadLine();
    EXPECT_TRUE(last == "ok 40" || last == "status 332A") << last;
    for (auto& child : others)
        EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(stuck->Wait(), 0);
}

TEST_F(DoubleTest, SeveralClientProcessesGetTheirOwnAnswers) {
    // The last client asks first for the document that is never answered and then for the update
    // document, hence the expected "au".
    RunClients(*this,
               {{std::to_string(m_OA), "oa"},
                {std::to_string(m_OD), "od"},
                {std::to_string(m_Server), "server"},
                {std::to_string(m_Alert), "alert"},
                {"", "au"}},
               "stuck:" + std::to_string(m_Stuck) + "," + std::to_string(m_AU), false, m_pView);
}

// The manager is busy while the first request is given up: that entry is still linked when its
// client asks again, and the requests queued behind it must not be lost.
class BusyDoubleTest : public DoubleTest {
  protected:
    // Set in the constructor because SetUp passes it to the double. A client with a time-out of
    // one second gives up about 1.5 seconds before the first request is taken.
    BusyDoubleTest() { m_nHoldMs = 2500; }
};

TEST_F(BusyDoubleTest, RequestsQueuedBehindAGivenUpOneAreServed) {
    // The first note is an ordinary document this time; it is given up only because the double is
    // still holding. The other clients wait up to 20 seconds and so outlast the 2.5.
    RunClients(*this,
               {{std::to_string(m_OA), "oa"},
                {std::to_string(m_OD), "od"},
                {std::to_string(m_Server), "server"},
                {"", "au"}},
               "stuck:" + std::to_string(m_OA) + "," + std::to_string(m_AU), true, m_pView);
}

TEST_F(BusyDoubleTest, PathOfARequestGivenUpBeforeItWasTakenIsFreed) {
    CVH_CM_Interface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    CVH_CM_Config config;
    EXPECT_EQ(client.GetConfigByDbPath(CVH_UT_String("MAIL\\User.nsf"), &config), VHERR_CM_TIMEOUT);
    // The double prints this line when it meets the abandoned request, so the next request starts
    // after the old one has left the queue.
    EXPECT_EQ(m_pDouble->ReadUntil("given up path"), "given up path MAIL\\User.nsf");
    EXPECT_EQ(client.GetConfigByDbPath(CVH_UT_String("MAIL\\User.nsf"), &config), NOERROR);
    EXPECT_EQ(config.GetNoteID(), m_OA);
}

} // namespace

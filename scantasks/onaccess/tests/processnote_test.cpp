// The on-access request processor between the hook's request sender (the test plays the hook) and
// the real scan workers on a double of the scanning session.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_QueueNames.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "scantasks/emhook/CVH_EM_RequestSender.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "scantasks/onaccess/CVH_OA_HeldMailRescan.h"
#include "scantasks/onaccess/CVH_OA_ProcessNote.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "notesrt/memtest.h"
#include "notesrt/notesrt.h"
#include "scantasks/common/worker/tests/session_double.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

using workertest::EmptyConfigInterface;
using workertest::PollUntil;
using workertest::SessionDouble;

const BYTE kDbID[8] = {'M', 'A', 'I', 'L', 'B', 'O', 'X', '1'};
constexpr NOTEID kConfigNote = 0x2000;

class ProcessNoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_pInstance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}});
        WinRtSetRoot((m_pInstance->dataDir() + "/.win").c_str());
        ASSERT_EQ(m_Shared.Open(FALSE), NOERROR);
        ASSERT_EQ(m_SlotFile.Open(), NOERROR);
        m_SlotFile.GetView()->header.bReady = 1;
        m_pInterface = std::make_unique<EmptyConfigInterface>(&m_SlotFile);
        m_pConfigCache = std::make_unique<CVH_CM_ConfigCache>(&m_ConfigLock, m_pInterface.get());
        m_pTable = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_ONACCESS, m_Shared.Header(), m_Shared.Mutex(),
                                                     &m_DbCache, m_pConfigCache.get(), nullptr);
        m_pHookTable = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_HOOK, m_Shared.Header(), m_Shared.Mutex(),
                                                         nullptr, nullptr, nullptr);
        m_pQueue = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(OA_QUEUE_NAME), 0);
        m_pSender =
            std::make_unique<CVH_EM_RequestSender>(m_pHookTable.get(), m_pQueue.get(), CVH_EM_Limits{});
        m_strMailBox = m_pInstance->dataDir() + "/mail.box";
        ASSERT_EQ(NSFDbCreate(m_strMailBox.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR);
        m_Context.pSessions = &m_Sessions;
        m_Context.pMessages = &m_Messages;
        m_Context.pSlotFile = &m_SlotFile;
    }
    void TearDown() override {
        m_Sessions.Release();
        if (m_pManager != nullptr) {
            m_pManager->StopThreads();
            m_pManager->FreeHandles();
        }
        m_pProcess.reset();
        m_pTable.reset();
        m_DbCache.Clear();
    }

    // The anti-spam product installed alone: the workers hold the anti-spam binding and no
    // configuration comes with a request.
    void StartAntiSpamAlone(WORD wWorkers) {
        m_pSpam = std::make_unique<CVH_UT_ScanSpam>(&m_Messages); // reads the instance's notes.ini
        m_Context.pSpam = m_pSpam.get();
        m_Context.pSpamStats = &m_SpamStats;
        Start(wWorkers, FALSE);
    }
    // Workers that take no work queued behind the item in hand.
    void Start(WORD wWorkers, BOOL bAntiVirus = TRUE) {
        // Queues outlive their managers: each test takes worker queues of its own.
        static int s_iPools = 0;
        m_strQueueBase = CVH_UT_String(("KVG$MQ_SCA" + std::to_string(++s_iPools) + "_").c_str());
        m_pManager = std::make_unique<CVH_UT_ThreadMgr>();
        THREADMGR_TIMINGS timings;
        timings.dwPollMs = 1;
        timings.wWorkerStopPolls = 20000;
        timings.wControlStopPolls = 20000;
        timings.dwControlWaitMs = 5;
        m_pManager->SetTimings(timings);
        THREADMGR_SETTINGS settings{};
        settings.wTaskType = THREADMGR_TASK_ONACCESS;
        settings.wMinWorkers = wWorkers;
        settings.wMaxWorkers = wWorkers;
        settings.pstrWorkerQueueBase = &m_strQueueBase;
        settings.pWorkerProc = ScanWorkerThread;
        settings.pWorkerContext = &m_Context;
        ASSERT_EQ(m_pManager->Initialise(&m_Messages, &m_PoolLock, &settings, m_pTable.get(), 0), NOERROR);
        ASSERT_EQ(m_pManager->StartWorkers(wWorkers, wWorkers), NOERROR);
        // Until then a request is parked for the main loop's next turn.
        ASSERT_TRUE(PollUntil([&] { return m_pManager->CanPost(THREADMGR_GROUP_WORKER) == NOERROR; }));
        m_pProcess = std::make_unique<CVH_OA_ProcessNote>(&m_SlotFile, bAntiVirus, &m_DbCache,
                                                          m_pConfigCache.get(), m_pTable.get(),
                                                          m_pManager.get(), &m_AUComms, nullptr, &m_Messages);
    }

    // What the hook does for a saved note: an entry, a block and a message on the scanner's queue;
    // what the task's queue then hands the processor.
    WipTicket Send(NOTEID noteId, const std::string& strPath, NOTEID configNote = kConfigNote,
                   WORD wKind = 1) {
        WipTicket ticket{};
        const STATUS status = m_pSender->SendRequest(MSG_OA_NOTE_UPDATED, kDbID, noteId, wKind,
                                                     CVH_UT_String(strPath.c_str()), configNote, &ticket);
        EXPECT_TRUE(status == NOERROR || status == VHERR_WIP_DUPLICATE) << status;
        return ticket;
    }
    OA_HANDLE_MSG Receive() {
        OA_HANDLE_MSG msg{};
        WORD wLength = sizeof msg;
        EXPECT_EQ(m_pQueue->MQGetStructMsg(0, 0, &msg, &wLength), NOERROR);
        return msg;
    }
    STATUS Process(OA_HANDLE_MSG& rMsg) { return m_pProcess->ProcessMQEntry(reinterpret_cast<WORD*>(&rMsg)); }
    std::vector<NOTEID> ScannedNotes() {
        std::vector<NOTEID> notes;
        for (const auto& record : m_Sessions.Done())
            notes.push_back(record.noteId);
        return notes;
    }
    std::string ConsoleLog() const {
        std::ifstream in(m_pInstance->dataDir() + "/console.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<testsupport::TempInstance> m_pInstance;
    CVH_UT_WipShared m_Shared;
    CVH_CM_SlotFile m_SlotFile;
    CVH_UT_AUCommunication m_AUComms;
    CVH_UT_Mutex m_DbLock{CVH_UT_String("DH"), 10000};
    CVH_UT_Mutex m_ConfigLock{CVH_UT_String("CN"), 10000};
    CVH_UT_Mutex m_PoolLock{CVH_UT_String("AT"), 10000};
    CVH_UT_DbCache m_DbCache{&m_DbLock};
    CVH_UT_MsgString m_Messages{VH_MSG_PROG_OA, FALSE, TRUE};
    std::unique_ptr<EmptyConfigInterface> m_pInterface;
    std::unique_ptr<CVH_CM_ConfigCache> m_pConfigCache;
    std::unique_ptr<CVH_UT_WipTable> m_pTable;
    std::unique_ptr<CVH_UT_WipTable> m_pHookTable;
    std::unique_ptr<CVH_UT_MessageQ> m_pQueue;
    std::unique_ptr<CVH_EM_RequestSender> m_pSender;
    std::unique_ptr<CVH_UT_ThreadMgr> m_pManager;
    std::unique_ptr<CVH_OA_ProcessNote> m_pProcess;
    CVH_UT_String m_strQueueBase;
    SessionDouble m_Sessions;
    // Outlive the workers, which TearDown stops.
    std::unique_ptr<CVH_UT_ScanSpam> m_pSpam;
    CVH_UT_SpamStats m_SpamStats;
    SCANWORKER_CONTEXT m_Context;
    std::string m_strMailBox;
};

// What a worker does with a request without configuration: the anti-spam check and the release.
const workertest::Calls kCheckedForSpamOnly = {
    "New",           "Initialise",  "SetScanEngine", "SetScannerObject",
    "SetCommonData", "ScanForSpam", "SetMailUndead", "Delete"};

TEST_F(ProcessNoteTest, ABlockOfAnEarlierGenerationIsFreedAndChangesNothing) {
    Start(1);
    const WipTicket ticket = Send(0x104, m_strMailBox);
    OA_HANDLE_MSG msg = Receive();
    m_pTable->NextGeneration(); // the scanner that the block was written for has stopped
    EXPECT_EQ(Process(msg), NOERROR);
    EXPECT_EQ(OSLockObject(msg.dwValue), nullptr) << "the block is freed";
    EXPECT_EQ(m_pTable->GetState(&ticket), WIP_ADDED);
    EXPECT_TRUE(m_Sessions.Done().empty());
}

TEST_F(ProcessNoteTest, ADatabaseThatCannotBeOpenedRemovesTheEntryWithoutAScan) {
    Start(1);
    const WipTicket ticket = Send(0x108, m_pInstance->dataDir() + "/gone.nsf");
    OA_HANDLE_MSG msg = Receive();
    EXPECT_EQ(Process(msg), NOERROR);
    EXPECT_EQ(OSLockObject(msg.dwValue), nullptr);
    EXPECT_EQ(m_pTable->GetState(&ticket), WIP_DONE);
    EXPECT_TRUE(m_Sessions.Done().empty());
}

TEST_F(ProcessNoteTest, ARequestIsScannedInTheDatabaseItNamesWithItsConfiguration) {
    Start(1);
    const WipTicket ticket = Send(0x10C, m_strMailBox);
    OA_HANDLE_MSG msg = Receive();
    EXPECT_EQ(Process(msg), NOERROR);
    ASSERT_TRUE(m_Sessions.WaitDone(1));
    const auto record = m_Sessions.Done().front();
    EXPECT_EQ(record.noteId, 0x10Cu);
    EXPECT_EQ(record.scanType, SCANTYPE_OA_MAIL);
    EXPECT_EQ(record.calls.back(), "Delete");
    EXPECT_TRUE(PollUntil([&] { return m_pTable->GetState(&ticket) == WIP_DONE; }));
}

TEST_F(ProcessNoteTest, ABurstWhileEveryWorkerIsBusyIsParkedAndHandedOutOldestFirst) {
    Start(1);
    m_Sessions.Hold();
    OA_HANDLE_MSG first = (Send(0x200, m_strMailBox), Receive());
    ASSERT_EQ(Process(first), NOERROR);
    ASSERT_TRUE(m_Sessions.WaitScanning());
    std::vector<WipTicket> parked;
    for (NOTEID noteId = 0x204; noteId <= 0x214; noteId += 4) {
        parked.push_back(Send(noteId, m_strMailBox));
        OA_HANDLE_MSG msg = Receive();
        EXPECT_EQ(Process(msg), VHERR_TM_BUSY);
    }
    for (const WipTicket& ticket : parked)
        EXPECT_EQ(m_pTable->GetState(&ticket), WIP_WAITING);
    EXPECT_EQ(m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr), VHERR_TM_BUSY);

    m_Sessions.Release();
    // The main loop's turns.
    ASSERT_TRUE(PollUntil([&] {
        m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr);
        return m_Sessions.Done().size() == 6;
    }));
    EXPECT_EQ(ScannedNotes(), (std::vector<NOTEID>{0x200, 0x204, 0x208, 0x20C, 0x210, 0x214}));
    EXPECT_TRUE(PollUntil([&] {
        return m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr) == VHERR_OA_NOTHING_TO_HAND_OUT;
    }));
}

TEST_F(ProcessNoteTest, ASecondRequestForANoteInScanWaitsAndIsScannedAfterIt) {
    Start(2);
    m_Sessions.Hold();
    OA_HANDLE_MSG first = (Send(0x300, m_strMailBox), Receive());
    ASSERT_EQ(Process(first), NOERROR);
    ASSERT_TRUE(m_Sessions.WaitScanning());
    const WipTicket second = Send(0x300, m_strMailBox);
    OA_HANDLE_MSG msg = Receive();
    EXPECT_EQ(Process(msg), VHERR_WIP_DUPLICATE);
    EXPECT_EQ(m_pTable->GetState(&second), WIP_DUPLICATE);
    m_Sessions.Release();
    ASSERT_TRUE(PollUntil([&] {
        m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr);
        return m_Sessions.Done().size() == 2;
    }));
    EXPECT_EQ(ScannedNotes(), (std::vector<NOTEID>{0x300, 0x300}));
}

// An opening chained behind a save whose scan ends before the opening's block is read: once read it
// is completed on the strength of that scan, with every worker busy, and its note is not scanned again.
TEST_F(ProcessNoteTest, AnOpeningSettledByTheScanItWaitedBehindIsCompletedWhenReadWithoutAWorker) {
    Start(1);
    m_Sessions.Hold();
    OA_HANDLE_MSG save = (Send(0x400, m_strMailBox, kConfigNote, 0), Receive());
    ASSERT_EQ(Process(save), NOERROR);
    ASSERT_TRUE(m_Sessions.WaitScanning());
    WipTicket opening{};
    ASSERT_EQ(m_pSender->SendRequest(MSG_OA_NOTE_OPENED, kDbID, 0x400, 0, CVH_UT_String(m_strMailBox.c_str()),
                                     kConfigNote, &opening),
              NOERROR);
    EXPECT_EQ(m_pTable->GetState(&opening), WIP_DUPLICATE);
    OA_HANDLE_MSG openingMsg = Receive(); // not read before the save's scan ends
    m_Sessions.Release();
    ASSERT_TRUE(PollUntil([&] { return m_pTable->GetState(&opening) == WIP_READY; }));
    // The single worker is marked free a little after its scan settles the entry.
    ASSERT_TRUE(PollUntil([&] { return m_pManager->CanPost(THREADMGR_GROUP_WORKER) == NOERROR; }));

    m_Sessions.Hold();
    OA_HANDLE_MSG other = (Send(0x404, m_strMailBox, kConfigNote, 0), Receive());
    ASSERT_EQ(Process(other), NOERROR);
    ASSERT_TRUE(m_Sessions.WaitScanning());
    EXPECT_EQ(Process(openingMsg), VHERR_WIP_DUPLICATE);
    EXPECT_TRUE(m_pHookTable->IsAwaitingRelease(&opening)) << "the opener goes on, no worker was free";
    m_pHookTable->CompleteEntry(&opening, TRUE);
    m_Sessions.Release();
    ASSERT_TRUE(PollUntil([&] {
        return m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr) == VHERR_OA_NOTHING_TO_HAND_OUT &&
               m_Sessions.Done().size() == 2;
    }));
    EXPECT_EQ(m_pTable->GetState(&opening), WIP_DONE);
    EXPECT_EQ(ScannedNotes(), (std::vector<NOTEID>{0x400, 0x404})) << "one scan of the opened note";
}

// With the anti-spam product installed alone requests carry no configuration: each is checked for
// spam and released.  A save while its note is checked and an opening behind them wait in the chain; the
// save becomes ready and is checked after the first, the opening is completed on the strength of it.
TEST_F(ProcessNoteTest, WithTheAntiSpamProductAloneChainedRequestsBecomeReadyAndAreCompleted) {
    StartAntiSpamAlone(2);
    m_Sessions.Hold();
    const WipTicket first = Send(0x600, m_strMailBox, 0);
    OA_HANDLE_MSG firstMsg = Receive();
    ASSERT_EQ(Process(firstMsg), NOERROR);
    ASSERT_TRUE(m_Sessions.WaitScanning());
    const WipTicket save = Send(0x600, m_strMailBox, 0);
    OA_HANDLE_MSG saveMsg = Receive();
    EXPECT_EQ(Process(saveMsg), VHERR_WIP_DUPLICATE);
    WipTicket opening{};
    ASSERT_EQ(m_pSender->SendRequest(MSG_OA_NOTE_OPENED, kDbID, 0x600, 1, CVH_UT_String(m_strMailBox.c_str()),
                                     0, &opening),
              NOERROR);
    OA_HANDLE_MSG openingMsg = Receive();
    EXPECT_EQ(Process(openingMsg), VHERR_WIP_DUPLICATE);
    EXPECT_EQ(m_pTable->GetState(&save), WIP_DUPLICATE);
    EXPECT_EQ(m_pTable->GetState(&opening), WIP_DUPLICATE);

    m_Sessions.Release();
    ASSERT_TRUE(PollUntil([&] {
        m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr);
        return m_Sessions.Done().size() == 2 && m_pHookTable->IsAwaitingRelease(&opening);
    })) << "the save "
        << m_pTable->GetState(&save) << ", the opening " << m_pTable->GetState(&opening);
    m_pHookTable->CompleteEntry(&opening, TRUE); // its opener goes on
    EXPECT_EQ(ScannedNotes(), (std::vector<NOTEID>{0x600, 0x600}))
        << "the save is checked again, the opening not";
    for (const auto& record : m_Sessions.Done())
        EXPECT_EQ(record.calls, kCheckedForSpamOnly);
    for (const WipTicket& ticket : {first, save, opening})
        EXPECT_TRUE(PollUntil([&] { return m_pTable->GetState(&ticket) == WIP_DONE; }));
    m_pTable->PurgeCompleted();
    EXPECT_EQ(m_pTable->GetEntryCount(TRUE), 0u) << "nothing left behind in the table";
}

TEST_F(ProcessNoteTest, HeldMailWhoseConfigurationCannotBeHadIsReleasedUnscannedWithAConsoleLine) {
    Start(1);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(m_strMailBox.c_str(), &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
    CVH_UT_MailBox mailBox(&m_AUComms, &m_SlotFile);
    ASSERT_EQ(mailBox.HoldMail(hNote), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NOTEID noteId = 0;
    NSFNoteGetInfo(hNote, _NOTE_ID, &noteId);
    NSFNoteClose(hNote);

    m_pInterface->refused = 0x4444;
    const WipTicket ticket = Send(noteId, m_strMailBox, 0x4444);
    OA_HANDLE_MSG msg = Receive();
    EXPECT_EQ(Process(msg), NOERROR);
    EXPECT_EQ(m_pTable->GetState(&ticket), WIP_DONE);
    EXPECT_TRUE(m_Sessions.Done().empty());
    ASSERT_EQ(NSFNoteOpen(hDb, noteId, 0, &hNote), NOERROR);
    char szState[32] = {};
    NSFItemGetText(hNote, "RoutingState", szState, sizeof szState);
    EXPECT_STREQ(szState, "UNDEAD");
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
    EXPECT_NE(ConsoleLog().find("released unscanned"), std::string::npos) << ConsoleLog();
}

// A database titled as a router mailbox, with a held, an unstamped and a stamped released message;
// the note ids of the first two.
std::vector<NOTEID> MailBoxWithMessages(const std::string& strPath, CVH_UT_MailBox& rMailBox) {
    EXPECT_EQ(NSFDbCreate(strPath.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen(strPath.c_str(), &hDb), NOERROR);
    auto save = [&](WORD wClass, const std::vector<std::pair<const char*, const char*>>& items, bool bHold) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFNoteSetInfo(hNote, _NOTE_CLASS, &wClass);
        for (const auto& [pszName, pszValue] : items)
            NSFItemSetText(hNote, pszName, pszValue, MAXWORD);
        if (bHold) {
            EXPECT_EQ(rMailBox.HoldMail(hNote), NOERROR);
        }
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        return id;
    };
    save(NOTE_CLASS_ICON, {{"$TITLE", "Mail Router Mailbox"}}, false);
    const NOTEID held = save(NOTE_CLASS_DOCUMENT, {{"KVG101567", "stamp"}}, true);
    const NOTEID unstamped = save(NOTE_CLASS_DOCUMENT, {{"Form", "Memo"}}, false);
    save(NOTE_CLASS_DOCUMENT, {{"Form", "Memo"}, {"KVG101567", "stamp"}, {"RoutingState", "UNDEAD"}}, false);
    NSFDbClose(hDb);
    return {held, unstamped};
}

TEST_F(ProcessNoteTest, TheRescanSendsHeldAndUnstampedMailOfEveryRouterMailboxByItsFileName) {
    Start(2);
    CVH_UT_MailBox mailBox(&m_AUComms, &m_SlotFile);
    std::multiset<NOTEID> expected;
    for (const char* pszName : {"mail1.box", "MAIL2.BOX", "mail3.box", "mail4.box"}) {
        for (NOTEID id : MailBoxWithMessages(m_pInstance->dataDir() + "/" + pszName, mailBox))
            expected.insert(id);
    }
    for (const char* pszName : {"MAILBOX.NSF", "MAILX.BOX", "mail.box.nsf"})
        MailBoxWithMessages(m_pInstance->dataDir() + "/" + pszName, mailBox); // titled so, but not named so
    std::vector<std::string> names;
    ASSERT_EQ(CVH_OA_HeldMailRescan::FindMailBoxes(m_pInstance->dataDir(), &names), NOERROR);
    EXPECT_EQ(names,
              (std::vector<std::string>{"MAIL2.BOX", "mail.box", "mail1.box", "mail3.box", "mail4.box"}));

    CVH_CM_OAInterface client(&m_SlotFile);
    CVH_OA_HeldMailRescan rescan(&mailBox, &m_SlotFile, FALSE, m_pProcess.get(), m_pTable.get(), &client);
    EXPECT_EQ(rescan.Run(), NOERROR);
    ASSERT_TRUE(PollUntil([&] {
        m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr);
        return m_Sessions.Done().size() >= expected.size();
    }));
    const std::vector<NOTEID> scanned = ScannedNotes();
    EXPECT_EQ(std::multiset<NOTEID>(scanned.begin(), scanned.end()), expected)
        << "the stamped, released message is not sent again; the empty mail.box has none";
    for (const auto& record : m_Sessions.Done())
        EXPECT_EQ(record.scanType, SCANTYPE_OA_MAIL);
}

// With the anti-spam product alone nothing is stamped and the rescan asks for no e-mail configuration:
// only the mail the suite holds goes through the request processing, without a configuration, and is
// checked for spam and released; the unstamped released message and the router's own dead mail are
// left alone (a second check would mark a marked subject again and release the router's dead mail).
TEST_F(ProcessNoteTest, WithTheAntiSpamProductAloneTheRescanHasOnlyTheHeldMailCheckedAndReleased) {
    StartAntiSpamAlone(1);
    CVH_UT_MailBox mailBox(&m_AUComms, &m_SlotFile);
    const std::string strBox = m_pInstance->dataDir() + "/mail2.box";
    const NOTEID held = MailBoxWithMessages(strBox, mailBox).front();
    {
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(strBox.c_str(), &hDb), NOERROR);
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFItemSetText(hNote, "RoutingState", "DEAD", MAXWORD);
        NSFItemSetText(hNote, "DeadFailureReason", "Router: no route to the recipient", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NSFNoteClose(hNote);
        NSFDbClose(hDb);
    }
    m_pInterface->refused = 0; // a configuration asked for by the note id 0 would be refused
    CVH_CM_OAInterface client(&m_SlotFile);
    CVH_OA_HeldMailRescan rescan(&mailBox, &m_SlotFile, VH_PRODUCT_ANTISPAM, m_pProcess.get(), m_pTable.get(),
                                 &client);
    EXPECT_EQ(rescan.Run(), NOERROR);
    EXPECT_EQ(DWORD{m_Shared.Header()->dwOACount}, 1u) << "one request: the held message's";
    ASSERT_TRUE(PollUntil([&] {
        m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr);
        return !m_Sessions.Done().empty();
    }));
    EXPECT_EQ(ScannedNotes(), std::vector<NOTEID>{held});
    EXPECT_EQ(m_Sessions.Done().front().calls, kCheckedForSpamOnly);
}

// The routing state of a message of a mailbox.
std::string RoutingState(const std::string& strPath, NOTEID noteId) {
    return testsupport::NoteItemText(strPath, noteId, "RoutingState");
}

// With no shareable memory for a work entry the rescan skips the messages and leaves them as they
// are; they are remembered, and once the table has room a retry hands on those still held or
// unstamped, once each.
TEST_F(ProcessNoteTest, AFullWorkTableSkipsHeldMailWhichIsHandedOnOnceTheTableHasRoom) {
    Start(1);
    CVH_UT_MailBox mailBox(&m_AUComms, &m_SlotFile);
    const std::string strBox = m_pInstance->dataDir() + "/mail1.box";
    const std::vector<NOTEID> skipped = MailBoxWithMessages(strBox, mailBox);
    const NOTEID held = skipped[0], unstamped = skipped[1];
    CVH_CM_OAInterface client(&m_SlotFile);
    CVH_OA_HeldMailRescan rescan(&mailBox, &m_SlotFile, FALSE, m_pProcess.get(), m_pTable.get(), &client);
    {
        notesrt::testing::ScopedSharedMemoryShortage shortage;
        EXPECT_EQ(rescan.Run(), NOERROR) << "a skipped message does not end the walk";
        EXPECT_EQ(rescan.SkippedCount(), 2u);
        EXPECT_EQ(rescan.RetrySkipped(), NOERROR);
        EXPECT_EQ(rescan.SkippedCount(), 2u) << "still no room: still remembered";
    }
    EXPECT_EQ(DWORD{m_Shared.Header()->dwOACount}, 0u) << "no entry was made";
    m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr);
    EXPECT_TRUE(m_Sessions.Done().empty());
    EXPECT_EQ(RoutingState(strBox, held), "DEAD") << "left held";
    EXPECT_EQ(RoutingState(strBox, unstamped), "");

    // Meanwhile the unstamped one was dealt with otherwise: stamped and released.
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(strBox.c_str(), &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(hDb, unstamped, 0, &hNote), NOERROR);
    NSFItemSetText(hNote, "KVG101567", "stamp", MAXWORD);
    NSFItemSetText(hNote, "RoutingState", "UNDEAD", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NSFNoteClose(hNote);
    NSFDbClose(hDb);

    EXPECT_EQ(rescan.RetrySkipped(), NOERROR);
    EXPECT_FALSE(rescan.HasSkipped());
    ASSERT_TRUE(PollUntil([&] {
        m_pProcess->DispatchRequest(NULLHANDLE, 0, 0, 0, nullptr);
        return !m_Sessions.Done().empty();
    }));
    EXPECT_EQ(ScannedNotes(), std::vector<NOTEID>{held});
    EXPECT_EQ(rescan.RetrySkipped(), NOERROR) << "nothing left to try";
    EXPECT_EQ(ScannedNotes(), std::vector<NOTEID>{held});
}

TEST_F(ProcessNoteTest, APathIsReadByItsLengthAndBoundedByItsField) {
    OnAccessWorkEntry block{};
    ASSERT_TRUE(OAFillRequest(&block, 1, 0, 0, CVH_UT_String("mail/mail2.box"), 0));
    EXPECT_EQ(workertest::Native(CVH_OA_ProcessNote::RequestPath(block)), "mail\\mail2.box");
    // The rescan's form: the length without a terminator, none written.
    block = OnAccessWorkEntry{};
    const char szPath[] = "mail.box";
    for (size_t i = 0; i < sizeof szPath - 1; ++i)
        block.wszPath[i] = static_cast<WCHAR>(szPath[i]);
    block.dwPathLength = sizeof szPath - 1;
    EXPECT_EQ(workertest::Native(CVH_OA_ProcessNote::RequestPath(block)), "mail.box");
    // A length beyond the field reads the field and no further.
    for (auto& ch : block.wszPath)
        ch = 'x';
    block.dwPathLength = 0xFFFFFFFF;
    block.dwNoteID = 0x00410041;
    EXPECT_EQ(CVH_OA_ProcessNote::RequestPath(block).GetLength(), OA_PATH_MAX + 1);
}

} // namespace

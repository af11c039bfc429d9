// Scan requests as the hook writes them and the on-access scanner reads them: the block in shared
// memory, the work entry it names and the message on the scanner's queue.
#include <cstring>
#include "ConfigMgr/Include/CVH_CM_QueueNames.h"
#include "scantasks/emhook/CVH_EM_RequestSender.h"
#include "base/diag/CVH_UT_Status.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "notesrt/osmem.h"
#include "tests/fixtures/nsf_fixture.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

const BYTE kDbID[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Hook and scanner are played in one process by two tables of different type over the same shared
// header and mutex, so an entry added through one can be looked up through the other.
class SenderTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        // The root is set before m_Shared is opened, so the opening already works under this
        // test's own directory.
        WinRtSetRoot((DataDir() + "/.win").c_str());
        ASSERT_EQ(m_Shared.Open(TRUE), NOERROR);
        m_pHook = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_HOOK, m_Shared.Header(), m_Shared.Mutex(),
                                                    nullptr, nullptr, nullptr);
        m_pScanner = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_ONACCESS, m_Shared.Header(), m_Shared.Mutex(),
                                                       nullptr, nullptr, nullptr);
        m_Limits.dwRetries = 3;
    }
    // What the scanner does with a message: copy the block and free it.
    OnAccessWorkEntry Take(CVH_UT_MessageQ& queue, WORD* pwID) {
        OA_HANDLE_MSG msg{};
        // Passes the size of the buffer in and receives the length of the message.
        WORD wLength = sizeof msg;
        EXPECT_EQ(queue.MQGetStructMsg(0, 0, &msg, &wLength), NOERROR);
        EXPECT_EQ(wLength, sizeof msg);
        *pwID = msg.wID;
        OnAccessWorkEntry block{};
        auto* p = OSLock(OnAccessWorkEntry, msg.dwValue);
        EXPECT_NE(p, nullptr);
        if (p != nullptr) {
            std::memcpy(&block, p, sizeof block);
            OSUnlock(msg.dwValue);
        }
        EXPECT_EQ(OSMemFree(msg.dwValue), NOERROR);
        return block;
    }

    // Declared before the tables, so it is destroyed after them; they work on its header and
    // mutex.
    CVH_UT_WipShared m_Shared;
    std::unique_ptr<CVH_UT_WipTable> m_pHook;
    std::unique_ptr<CVH_UT_WipTable> m_pScanner;
    CVH_EM_Limits m_Limits;
};

TEST_F(SenderTest, AnUpdateOfRouterMailReachesTheScannerWithItsEntry) {
    CVH_UT_MessageQ queue(CVH_UT_String(OA_QUEUE_NAME), 0);
    CVH_EM_RequestSender sender(m_pHook.get(), &queue, m_Limits);
    WipTicket ticket{};
    ASSERT_EQ(
        sender.SendRequest(MSG_OA_NOTE_UPDATED, kDbID, 0x1234, 1, CVH_UT_String("mail.box"), 0x99, &ticket),
        NOERROR);
    WORD wID = 0;
    const OnAccessWorkEntry block = Take(queue, &wID);
    EXPECT_EQ(wID, MSG_OA_NOTE_UPDATED);
    EXPECT_TRUE(m_pScanner->IsCurrentGeneration(block.wGeneration));
    // The ticket is rebuilt from the block alone, since that is what the scanner has to find the
    // entry by.
    const WipTicket fromBlock{block.hTicketBlock, block.wTicketOffset};
    EXPECT_EQ(+fromBlock.hBlock, +ticket.hBlock);
    EXPECT_EQ(+fromBlock.wOffset, +ticket.wOffset);
    // The caller passes no sub-kind: mail.box makes this a mail entry, while a/b.nsf below does
    // not.
    EXPECT_TRUE(m_pScanner->IsMailEntry(&fromBlock));
    EXPECT_EQ(m_pScanner->GetState(&fromBlock), WIP_ADDED);
    EXPECT_EQ(+block.dwNoteID, 0x99u);

    // An open of another database's document: the note sub-kind.
    ASSERT_EQ(sender.SendRequest(MSG_OA_NOTE_OPENED, kDbID, 0x55, 2, CVH_UT_String("a/b.nsf"), 0, &ticket),
              NOERROR);
    const OnAccessWorkEntry open = Take(queue, &wID);
    EXPECT_EQ(wID, MSG_OA_NOTE_OPENED);
    const WipTicket openTicket{open.hTicketBlock, open.wTicketOffset};
    EXPECT_FALSE(m_pScanner->IsMailEntry(&openTicket));
    // Both entries are still counted, because Take frees the request blocks and leaves the work
    // entries alone.
    EXPECT_EQ(m_pScanner->GetEntryCount(TRUE), 2u);
}

TEST_F(SenderTest, AFailedPutOrAnOverlongPathLeavesNoEntryAndNoBlock) {
    // The queue has room for one message and the filler takes it, so the put fails after the work
    // entry has been added. The sender then has to undo its part: no ticket is returned and the
    // entry no longer counts as pending.
    CVH_UT_MessageQ full(CVH_UT_String(OA_QUEUE_NAME), 1);
    const OA_HANDLE_MSG filler{MSG_OA_SPAM_RELOAD, 0};
    ASSERT_EQ(full.MQSendStructMsg(&filler, sizeof filler, 1), NOERROR);
    CVH_EM_RequestSender sender(m_pHook.get(), &full, m_Limits);
    WipTicket ticket{};
    EXPECT_NE(sender.SendRequest(MSG_OA_NOTE_UPDATED, kDbID, 7, 1, CVH_UT_String("mail.box"), 0, &ticket),
              NOERROR);
    EXPECT_TRUE(CVH_UT_WipTable::IsNone(ticket));
    EXPECT_FALSE(m_pScanner->HasPendingDuplicate(kDbID, 7)) << "the entry is completed, not left waiting";

    // One character over the 256 a block can carry.
    const std::string longPath(257, 'x');
    EXPECT_EQ(
        sender.SendRequest(MSG_OA_NOTE_UPDATED, kDbID, 8, 2, CVH_UT_String(longPath.c_str()), 0, &ticket),
        VHERR_MISSING_ARGUMENT);
    // The one entry counted is the completed one of the failed put above.
    EXPECT_EQ(m_pScanner->GetEntryCount(TRUE), 1u) << "no entry for a path the block cannot carry";
}

} // namespace

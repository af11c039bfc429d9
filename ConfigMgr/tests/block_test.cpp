// Configuration blocks: the block a document is written into, its usage count, and freeing it only
// when no reader holds it (also a reader that is slow or that died while copying).
#include <cstring>
#include <memory>
#include <thread>
#include "config_fixture.h"
#include "ConfigMgr/Include/CVH_CM_LocConfig.h"
#include "notesrt/osmem.h"
#include "testsupport/child_process.h"
#include "codes/VH_Codes.h"

namespace {

using nsftest::Raw;

class BlockTest : public ConfigTest {
  protected:
    // A cached document with a text item "abc" and a number item, as the manager builds it.
    std::unique_ptr<CVH_CM_LocConfig> Cached() {
        NOTEID id =
            AddConfig({{"Form", "VHXConfig"}, {"SS_Text", "abc"}}, {{"SS_Number", TYPE_NUMBER, Number(7)}});
        m_NoteID = id;
        auto pNote = OpenLoaded(id);
        return std::make_unique<CVH_CM_LocConfig>(*pNote, 1, FALSE, CVH_UT_String());
    }
    static DWORD UsageCount(MEMHANDLE hBlock) {
        auto* pHead = OSLock(CM_CONFIG_BLOCK_HEAD, hBlock);
        if (pHead == nullptr)
            return 0xFFFFFFFF;
        DWORD dw = pHead->dwUsageCount;
        OSUnlock(hBlock);
        return dw;
    }
    // Starts a block reader in a process of its own (killed at the end of the test); -1 when it
    // cannot start.
    int RunReader(MEMHANDLE hBlock, const char* pszMode) {
        m_pReader = std::make_unique<testsupport::ChildProcess>(
            std::string(TALVEX_TEST_BIN_DIR) + "/configmgr_child_blockreader",
            std::vector<std::string>{"=" + DataDir() + "/notes.ini", DataDir() + "/.win",
                                     std::to_string(hBlock), pszMode},
            testsupport::SharedStreams());
        return m_pReader->Started() ? 0 : -1;
    }
    int WaitReader() { return m_pReader ? m_pReader->Wait() : -1; }
    NOTEID m_NoteID = 0;
    std::unique_ptr<testsupport::ChildProcess> m_pReader;
};

TEST_F(BlockTest, BlockHoldsTheDocumentAndTheReaderGivesBackItsShare) {
    auto pCached = Cached();
    ASSERT_EQ(pCached->SaveToNSM(), NOERROR);
    MEMHANDLE hBlock = pCached->GetNSMHandle();
    ASSERT_NE(hBlock, NULLHANDLE);
    EXPECT_EQ(UsageCount(hBlock), 1u);

    DWORD dwSize = 0;
    OSMemGetSize(hBlock, &dwSize);
    const DWORD n = pCached->GetName().GetLength();
    // "Text" with one value of 3 characters; "Number" with one double.
    EXPECT_EQ(dwSize, 30 + 2 * n + (8 + 8 + 4 + 6) + (8 + 12 + 8));

    CVH_CM_Config copy(hBlock);
    EXPECT_EQ(UsageCount(hBlock), 0u);
    EXPECT_TRUE(copy.GetName() == pCached->GetName());
    EXPECT_EQ(copy.GetNoteID(), m_NoteID);
    EXPECT_EQ(std::memcmp(&copy.GetUNID(), &pCached->GetUNID(), sizeof(UNID)), 0);
    EXPECT_EQ(Names(copy), "Text,Number");
    pCached->FreeNSM();
}

TEST_F(BlockTest, SecondSaveCountsAnotherReaderAndAChangeMakesANewBlock) {
    auto pCached = Cached();
    ASSERT_EQ(pCached->SaveToNSM(), NOERROR);
    MEMHANDLE hFirst = pCached->GetNSMHandle();
    ASSERT_EQ(pCached->SaveToNSM(), NOERROR);
    EXPECT_EQ(pCached->GetNSMHandle(), hFirst);
    EXPECT_EQ(UsageCount(hFirst), 2u);
    CVH_CM_Config a(hFirst), b(hFirst);
    EXPECT_EQ(UsageCount(hFirst), 0u);

    double d = 1;
    pCached->AppendItem(new CVH_CM_Item(CVH_UT_String("Scanned"), CM_ITEM_NUMBER, &d, 1));
    MEMHANDLE hSecond = pCached->GetNSMHandle();
    EXPECT_NE(hSecond, hFirst);
    EXPECT_EQ(OSLockObject(hFirst), nullptr); // freed: it had no readers left
    CVH_CM_Config c(hSecond);
    EXPECT_EQ(c.GetItemCount(), 3);
    pCached->FreeNSM();
}

TEST_F(BlockTest, DocumentWithoutItemsMakesNoBlock) {
    CVH_CM_LocConfig empty;
    EXPECT_EQ(empty.SaveToNSM(), VHERR_ITEM_NOT_FOUND);
    EXPECT_EQ(empty.GetNSMHandle(), NULLHANDLE);
}

TEST_F(BlockTest, FreedBlockIsReportedNotRead) {
    auto pCached = Cached();
    pCached->SaveToNSM();
    MEMHANDLE hBlock = pCached->GetNSMHandle();
    pCached->FreeNSM(50); // its one reader never comes
    CVH_CM_Config late;
    EXPECT_EQ(late.LoadFromNSM(hBlock), ERR_BAD_HANDLE);
    EXPECT_EQ(late.GetItemCount(), 0);
}

TEST_F(BlockTest, SharesThatNeverComeBackAreReclaimedOneByOne) {
    auto pCached = Cached();
    pCached->SaveToNSM();
    pCached->SaveToNSM();
    MEMHANDLE hBlock = pCached->GetNSMHandle();
    EXPECT_EQ(UsageCount(hBlock), 2u);
    pCached->FreeNSM(30);
    EXPECT_EQ(pCached->GetBlockHandle(), NULLHANDLE);
    EXPECT_EQ(OSLockObject(hBlock), nullptr);
}

// A reader that is still copying when the manager gives up waiting keeps the block until it is done.
TEST_F(BlockTest, SlowReaderIsNeverFreedUnder) {
    auto pCached = Cached();
    pCached->SaveToNSM();
    MEMHANDLE hBlock = pCached->GetNSMHandle();
    ASSERT_EQ(RunReader(hBlock, "slow"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let it take the block's mutex
    pCached->FreeNSM(20);
    EXPECT_EQ(WaitReader(), 0); // it read the whole document
    EXPECT_EQ(pCached->GetBlockHandle(), NULLHANDLE);
}

// A reader that died while copying leaves the mutex abandoned: its share is given back at once.
TEST_F(BlockTest, ShareOfAReaderThatDiedCopyingIsGivenBack) {
    auto pCached = Cached();
    pCached->SaveToNSM();
    pCached->SaveToNSM(); // two readers: one dies, one reads
    MEMHANDLE hBlock = pCached->GetNSMHandle();
    ASSERT_EQ(RunReader(hBlock, "die"), 0);
    EXPECT_NE(WaitReader(), 0);
    EXPECT_EQ(UsageCount(hBlock), 2u);
    CVH_CM_Config reader(hBlock);
    EXPECT_EQ(UsageCount(hBlock), 0u);
    pCached->FreeNSM(60000); // returns without waiting out any reclaim
}

} // namespace

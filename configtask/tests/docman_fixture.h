// The document manager in this process on a temporary instance with the shipped configuration
// fixtures, and the client's side of the slot file written by hand, so that each step of a request
// (queued, given up, taken, answered) can be placed exactly.
#pragma once
#include <functional>
#include <thread>
#include "configtask/Index/tests/index_fixture.h"
#include "configtask/Include/CVH_CM_DocMan.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "notesrt/osmem.h"

namespace docmantest {

// A document manager whose lookups can be held up by the test.
class TestDocMan : public CVH_CM_DocMan {
  public:
    using CVH_CM_DocMan::CVH_CM_DocMan;
    std::function<void()> beforeLookup;

  protected:
    MEMHANDLE Lookup(const Taken& taken) override {
        if (beforeLookup)
            beforeLookup();
        return CVH_CM_DocMan::Lookup(taken);
    }
};

class DocManTest : public indextest::IndexTest {
  protected:
    void SetUp() override { Start("3"); } // both products
    void Start(const char* pszProducts) {
        StartInstance(pszProducts);
        WriteFixture("names.json");
        WriteFixture("vhxconfig.json");
        WriteFixture("antispamconfig.json");
        m_hAV = OpenDb("talvex/vhxconfig.nsf");
        ASSERT_EQ(m_File.Open(), NOERROR);
        m_pView = m_File.GetView();
        m_pMutex = std::make_unique<CVH_UT_Mutex>(CVH_UT_String(CM_SLOTFILE_MUTEX), 10000);
    }
    void TearDown() override {
        m_pDocMan.reset();
        IndexTest::TearDown();
    }
    STATUS StartDocMan(BOOL bOnAccess = FALSE) {
        m_pDocMan = std::make_unique<TestDocMan>(m_pMessages.get(), bOnAccess);
        return m_pDocMan->Initialise();
    }

    ConfigRequestSlot& Slot(WORD wEntry) { return m_pView->slots[wEntry - 1]; }
    ConfigSlotFileHeader& Header() { return m_pView->header; }

    // Links a request into the queue as a client does, under "SL".
    void Queue(WORD wEntry, WORD wCode, const void* pParams = nullptr, size_t size = 0) {
        m_pMutex->Lock();
        ConfigRequestSlot& slot = Slot(wEntry);
        std::memset(slot.params, 0, sizeof slot.params);
        if (size != 0)
            std::memcpy(slot.params, pParams, size);
        slot.wCode = wCode;
        slot.wNextIndex = 0;
        if (Header().wQueueHead == 0)
            Header().wQueueHead = Header().wQueueTail = wEntry;
        else {
            Slot(Header().wQueueTail).wNextIndex = wEntry;
            Header().wQueueTail = wEntry;
        }
        m_pMutex->Unlock();
    }
    // Gives a request up as the client does: 0x1FF, the code kept in the parameters' last word.
    void GiveUp(WORD wEntry) {
        m_pMutex->Lock();
        ConfigRequestSlot& slot = Slot(wEntry);
        const WORD wCode = slot.wCode;
        std::memcpy(slot.params + CM_ABANDONED_CODE_OFFSET, &wCode, sizeof wCode);
        slot.wCode = CMREQ_ABANDONED;
        m_pMutex->Unlock();
    }
    MEMHANDLE ReplyHandle(WORD wEntry) {
        DWORD h = 0;
        std::memcpy(&h, Slot(wEntry).params, sizeof h);
        return h;
    }
    WORD ReplyStatus(WORD wEntry) {
        WORD w = 0;
        std::memcpy(&w, Slot(wEntry).params, sizeof w);
        return w;
    }
    // The reply's document as a client reads it (its reader goes back); the entry is idle again.
    Read TakeReply(WORD wEntry) {
        EXPECT_EQ(Slot(wEntry).wCode, CMREPLY_DONE);
        const MEMHANDLE h = ReplyHandle(wEntry);
        Slot(wEntry).wCode = 0;
        return ReadBlock(h);
    }
    static MEMHANDLE TextBlock(const char* pszText) {
        MEMHANDLE h = NULLHANDLE;
        EXPECT_EQ(CM_AllocTextBlock(CVH_UT_String(pszText), &h), NOERROR);
        return h;
    }
    static BOOL BlockExists(MEMHANDLE h) {
        DWORD dwSize = 0;
        return OSMemGetSize(h, &dwSize) == NOERROR;
    }
    NOTEID Id(const char* pszConfigName) { return IdOf(m_hAV, pszConfigName); }

    DBHANDLE m_hAV = NULLHANDLE;
    CVH_CM_SlotFile m_File;
    ConfigSlotFile* m_pView = nullptr;
    std::unique_ptr<CVH_UT_Mutex> m_pMutex;
    std::unique_ptr<TestDocMan> m_pDocMan;
};

} // namespace docmantest

// Runtime memory blocks: shared by every process of the instance, handles, nesting locks, realloc,
// misuse, and what the server's start clears.
#include "testsupport/child_process.h"
#include "notesrt/memtest.h"
#include "notesrt/nstatus.h"
#include "notesrt/osmem.h"
#include "notesrt/rtobjects.h"
#include "testsupport/temp_instance.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace {

// Tests memory blocks from two processes at once: the test itself and a peer program that carries
// out commands sent as text, such as "alloc 64" or "read", and answers each with a string. Handles
// pass between them as decimal numbers. The fixture gives the peer the same instance, which is
// what lets a shareable handle mean the same block on both sides. Later tests cover blocks private
// to one process and a simulated shortage.
const std::string kPeer = std::string(TALVEX_TEST_BIN_DIR) + "/notesrt_child_osmem_peer";

class OsMemTest : public ::testing::Test {
  protected:
    // Returned by pointer so that a test decides how long the peer lives: until Kill, or until the
    // pointer goes out of scope.
    std::unique_ptr<testsupport::ChildProcess> Peer() {
        return std::make_unique<testsupport::ChildProcess>(kPeer,
                                                           std::vector<std::string>{instance_.iniArg()});
    }
    // The text must fit with its terminator, as strcpy does not check the size. A handle left at
    // NULLHANDLE by a refused allocation skips the copy.
    MEMHANDLE Alloc(DWORD size, const char* text = nullptr) {
        MEMHANDLE h = NULLHANDLE;
        EXPECT_EQ(OSMemAlloc(MEM_SHARE, size, &h), NOERROR);
        if (text && h) {
            std::strcpy(OSLock(char, h), text);
            OSUnlock(h);
        }
        return h;
    }
    // Copies the text before unlocking, because the address may be used only while the lock is
    // held. The block must hold a terminated string at the offset; a refused lock gives "null".
    static std::string Text(MEMHANDLE h, size_t offset = 0) {
        char* p = OSLock(char, h);
        if (!p)
            return "null";
        std::string text = p + offset;
        OSUnlock(h);
        return text;
    }

    testsupport::TempInstance instance_;
};

TEST_F(OsMemTest, BlockAllocatedHereIsReadAndFreedInAnotherProcess) {
    MEMHANDLE h = Alloc(530, "request");
    ASSERT_NE(h, NULLHANDLE);
    EXPECT_EQ(Text(h), "request") << "cached here before the other process frees it";
    auto peer = Peer();
    EXPECT_EQ(peer->Ask("size " + std::to_string(h)), "530");
    EXPECT_EQ(peer->Ask("read " + std::to_string(h) + " 0"), "[request]");
    EXPECT_EQ(peer->Ask("free " + std::to_string(h)), "0");

    // The earlier read may have left a mapping in this process. After the peer's free, that
    // mapping must no longer answer for the handle.
    EXPECT_EQ(OSLockObject(h), nullptr);
    EXPECT_EQ(OSMemFree(h), ERR_BAD_HANDLE);
    DWORD size = 0;
    EXPECT_EQ(OSMemGetSize(h, &size), ERR_BAD_HANDLE);
}

TEST_F(OsMemTest, BlockOutlivesTheProcessThatAllocatedIt) {
    // Declared outside the block because the peer is gone by the time the handle is used again.
    std::string handle;
    {
        auto peer = Peer();
        handle = peer->Ask("alloc 64");
        ASSERT_EQ(peer->Ask("write " + handle + " 0 config"), "ok");
        // The peer dies with this lock still held. That must neither keep this process from
        // reading the block nor from freeing it.
        ASSERT_EQ(peer->Ask("lock " + handle), "ok");
        peer->Kill();
    }
    MEMHANDLE h = static_cast<MEMHANDLE>(std::stoul(handle));
    EXPECT_EQ(Text(h), "config");
    EXPECT_EQ(OSMemFree(h), NOERROR);
}

TEST_F(OsMemTest, HandlesAreNonZeroAndNotReusedAcrossProcesses) {
    std::set<MEMHANDLE> seen;
    auto peer = Peer();
    for (int i = 0; i < 5; ++i) {
        MEMHANDLE mine = Alloc(8);
        MEMHANDLE theirs = static_cast<MEMHANDLE>(std::stoul(peer->Ask("alloc 8")));
        EXPECT_NE(mine, NULLHANDLE);
        // insert reports false for a number seen before. One block is freed in each round while
        // the peer's stays allocated, so reuse of either kind of handle would show.
        EXPECT_TRUE(seen.insert(mine).second);
        EXPECT_TRUE(seen.insert(theirs).second);
        EXPECT_EQ(OSMemFree(mine), NOERROR) << "a freed handle does not come back";
    }
}

TEST_F(OsMemTest, ReallocKeepsTheHandleAndTheDataAndIsSeenElsewhere) {
    MEMHANDLE h = Alloc(30, "head");
    // Locked before the growth and again after it, so two addresses of one block are in use at
    // once. Both locks must be released below.
    char* outer = OSLock(char, h);
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(OSMemRealloc(h, 200000), NOERROR);
    char* inner = OSLock(char, h);
    ASSERT_NE(inner, nullptr);
    EXPECT_STREQ(inner, "head");
    EXPECT_EQ(inner[100000], 0) << "grown bytes read as zeros";
    // Four letters and the terminator fill bytes 199990 to 199994, which exist only after the
    // growth.
    std::strcpy(inner + 199990, "tail");
    EXPECT_STREQ(outer, "head") << "the earlier address stays readable while locked";
    EXPECT_TRUE(OSUnlock(h));
    EXPECT_TRUE(OSUnlock(h));

    auto peer = Peer();
    EXPECT_EQ(peer->Ask("size " + std::to_string(h)), "200000");
    EXPECT_EQ(peer->Ask("read " + std::to_string(h) + " 199990"), "[tail]");
    EXPECT_EQ(peer->Ask("realloc " + std::to_string(h) + " 300000"), "0");
    EXPECT_EQ(peer->Ask("write " + std::to_string(h) + " 299990 end"), "ok");
    // The size changed in the peer, so a mapping made here for 200000 bytes is too short for this
    // offset and has to be renewed.
    EXPECT_EQ(Text(h, 299990), "end") << "this process follows a growth made by another";

    // Shrinking to 2 cuts "head" to "he". After growing to 10, bytes 2 to 9 must be zero, not the
    // old "ad".
    ASSERT_EQ(OSMemRealloc(h, 2), NOERROR);
    ASSERT_EQ(OSMemRealloc(h, 10), NOERROR);
    char* p = OSLock(char, h);
    EXPECT_EQ(std::string(p, 2), "he");
    EXPECT_EQ(std::memcmp(p + 2, "\0\0\0\0\0\0\0\0", 8), 0) << "no bytes left over from before the shrink";
    OSUnlock(h);
}

TEST_F(OsMemTest, LocksNest) {
    MEMHANDLE h = Alloc(16);
    void* first = OSLockObject(h);
    void* second = OSLockObject(h);
    ASSERT_NE(first, nullptr);
    // Nested locks give the same address as long as no realloc comes between them.
    EXPECT_EQ(first, second);
    EXPECT_TRUE(OSUnlockObject(h));
    EXPECT_TRUE(OSUnlockObject(h));
    EXPECT_FALSE(OSUnlockObject(h)) << "more unlocks than locks";
}

TEST_F(OsMemTest, InvalidHandlesAreRefused) {
    MEMHANDLE freed = Alloc(4);
    ASSERT_EQ(OSMemFree(freed), NOERROR);
    // Three kinds of bad handle: null, one never given out, and one already freed. All five calls
    // must refuse each of them.
    for (MEMHANDLE h : {MEMHANDLE{NULLHANDLE}, MEMHANDLE{0xDEADBEEF}, freed}) {
        SCOPED_TRACE(h);
        DWORD size = 0;
        EXPECT_EQ(OSLockObject(h), nullptr);
        EXPECT_FALSE(OSUnlockObject(h));
        EXPECT_EQ(OSMemFree(h), ERR_BAD_HANDLE);
        EXPECT_EQ(OSMemGetSize(h, &size), ERR_BAD_HANDLE);
        EXPECT_EQ(OSMemRealloc(h, 8), ERR_BAD_HANDLE);
    }
    EXPECT_EQ(OSMemAlloc(0, 8, nullptr), ERR_BAD_PARAM);
    // A valid handle here, so only the null result pointer can be the reason for the refusal.
    EXPECT_EQ(OSMemGetSize(Alloc(1), nullptr), ERR_BAD_PARAM);
}

TEST_F(OsMemTest, ServerStartClearsBlocksOfEarlierRuns) {
    auto peer = Peer();
    MEMHANDLE left = static_cast<MEMHANDLE>(std::stoul(peer->Ask("alloc 64")));
    // Killed before the clearing, so that no live process uses this block any more, while the one
    // allocated next is still in use here.
    peer->Kill();
    MEMHANDLE mine = Alloc(64, "mine");
    ASSERT_EQ(OSClearStaleObjects(), NOERROR);
    EXPECT_EQ(OSLockObject(left), nullptr);
    EXPECT_EQ(Text(mine), "mine") << "a block mapped by a live process stays";
}

} // namespace

// Blocks without MEM_SHARE stay in their process: the same calls work on them here, another process
// cannot see them, and their handles never collide with shareable ones.
TEST_F(OsMemTest, OrdinaryBlocksBelongToTheirProcess) {
    MEMHANDLE local = NULLHANDLE;
    // Flags of 0, without MEM_SHARE, make the block private to this process.
    ASSERT_EQ(OSMemAlloc(0, 8, &local), NOERROR);
    MEMHANDLE shared = Alloc(8, "shared");
    EXPECT_NE(local, shared);
    // The lock is taken inside the argument; the unlock on the next line belongs to it.
    std::strcpy(OSLock(char, local), "mine");
    OSUnlock(local);

    ASSERT_EQ(OSMemRealloc(local, 4096), NOERROR);
    EXPECT_EQ(Text(local), "mine") << "realloc keeps the content and the handle";
    DWORD size = 0;
    EXPECT_EQ(OSMemGetSize(local, &size), NOERROR);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(OSLock(char, local)[4095], 0) << "grown bytes are zero";
    OSUnlock(local);

    auto peer = Peer();
    EXPECT_EQ(peer->Ask("read " + std::to_string(local) + " 0"), "null");
    // The peer answers with the status as a decimal number, so the expected value is built the
    // same way.
    EXPECT_EQ(peer->Ask("free " + std::to_string(local)), std::to_string(ERR_BAD_HANDLE));
    EXPECT_EQ(peer->Ask("read " + std::to_string(shared) + " 0"), "[shared]");

    EXPECT_EQ(OSMemFree(local), NOERROR);
    EXPECT_EQ(OSLockObject(local), nullptr);
    EXPECT_EQ(OSMemFree(local), ERR_BAD_HANDLE);
    MEMHANDLE next = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(0, 1, &next), NOERROR);
    // An old handle kept somewhere by mistake must not quickly point to a new block.
    EXPECT_NE(next, local) << "a freed handle is not handed out again at once";
    OSMemFree(next);
    OSMemFree(shared);
}

// A test's shortage of shareable memory refuses new shareable blocks only, and ends with its scope.
TEST_F(OsMemTest, AShortageRefusesNewSharedBlocksOnly) {
    // Allocated before the shortage begins, to show that existing blocks stay readable during it.
    MEMHANDLE before = Alloc(16, "before");
    MEMHANDLE h = NULLHANDLE;
    {
        notesrt::testing::ScopedSharedMemoryShortage shortage;
        EXPECT_EQ(OSMemAlloc(MEM_SHARE, 16, &h), ERR_MEMORY);
        // A refused allocation must leave the caller's handle null, or later calls would use a
        // number that stands for no block.
        EXPECT_EQ(h, NULLHANDLE);
        EXPECT_EQ(Text(before), "before");
        MEMHANDLE local = NULLHANDLE;
        EXPECT_EQ(OSMemAlloc(0, 16, &local), NOERROR);
        EXPECT_EQ(OSMemFree(local), NOERROR);
    }
    // The shortage object was destroyed at the end of the block above, so the same request works
    // again.
    EXPECT_EQ(OSMemAlloc(MEM_SHARE, 16, &h), NOERROR);
    EXPECT_EQ(OSMemFree(h), NOERROR);
    EXPECT_EQ(OSMemFree(before), NOERROR);
}

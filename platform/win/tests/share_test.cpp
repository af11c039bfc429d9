// Share modes among the instance's processes: conflicting opens, deletes and moves are refused
// while the holder lives, and nothing is held once it is gone.
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "winrt/fileapi.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// A child driven by text commands through Ask, which returns its answer. It gets the root as its
// argument, so that it and the test belong to one instance.
const std::string kPeer = std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_kernel_peer";
constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;

// The child holds the file and the test process makes the conflicting calls. The instance root and
// the files lie in separate directories.
class ShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WinRtSetRoot(root_.Path().c_str());
        file_ = files_.Path() + "/qExt0001";
        // The temporary stream closes at the end of the statement, so the content is on disk and
        // no handle is left open.
        std::ofstream(file_) << "extent";
    }
    // Starts a process that has file_ open with the given modes, sent as decimal numbers. The file
    // stays held as long as the returned object lives, so the caller must keep it.
    std::unique_ptr<testsupport::ChildProcess> Holder(DWORD access, DWORD share) {
        auto peer =
            std::make_unique<testsupport::ChildProcess>(kPeer, std::vector<std::string>{root_.Path()});
        EXPECT_EQ(peer->Ask("open " + file_ + " " + std::to_string(access) + " " + std::to_string(share)),
                  "ok");
        return peer;
    }
    // The last error of an open here, 0 when it succeeded (and is closed again).
    DWORD Open(DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
        HANDLE h = CreateFileA(file_.c_str(), access, share, nullptr, disposition, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        CloseHandle(h);
        return 0;
    }

    testsupport::TempDir root_, files_;
    std::string file_;
};

TEST_F(ShareTest, OpenConflictsWithAnotherProcessesAccessOrShare) {
    // A conflict is looked for both ways: the held share must allow the new access, and the new
    // share must allow the held access. In the third row the holder shares reading, yet the open
    // fails because it does not share the writing the holder already has.
    struct Case {
        DWORD heldAccess, heldShare, access, share, error;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, 0},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        {kRW, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
         0},
        {kRW, 0, GENERIC_READ, kRW, ERROR_SHARING_VIOLATION},
        {kRW, FILE_SHARE_READ, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, 0}, // no access: only its share counts
        {0, 0, 0, kRW, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.heldAccess << "/" << c.heldShare << " then " << c.access << "/" << c.share);
        // Made anew for each row and gone at the end of it, so no row sees the holder of another.
        auto holder = Holder(c.heldAccess, c.heldShare);
        EXPECT_EQ(Open(c.access, c.share), c.error);
    }
}

TEST_F(ShareTest, RefusedOpenTruncatesNothingAndADeadHolderHoldsNothing) {
    auto holder = Holder(GENERIC_READ, FILE_SHARE_READ);
    // CREATE_ALWAYS would empty the file, so the share check has to come before the truncation.
    EXPECT_EQ(Open(GENERIC_WRITE, kRW, CREATE_ALWAYS), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    std::string content;
    // Read through a plain stream, which takes no part in the share modes.
    std::getline(std::ifstream(file_), content);
    EXPECT_EQ(content, "extent");
    // The holder is killed without closing its handle. The open that follows shares nothing, so it
    // succeeds only if no trace of the holder counts any more.
    holder->Kill();
    EXPECT_EQ(Open(GENERIC_WRITE, 0), 0u);
}

TEST_F(ShareTest, DeleteAndMoveNeedEveryHolderToShareDelete) {
    std::string moved = files_.Path() + "/qExt0002";
    {
        // Sharing read and write is not enough here: deleting and moving both need
        // FILE_SHARE_DELETE.
        auto holder = Holder(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_FALSE(DeleteFileA(file_.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(MoveFileA(file_.c_str(), moved.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // Now the unheld file is the source and the held one the target.
        std::ofstream(moved) << "other";
        // A replaced target counts as deleted.
        EXPECT_FALSE(MoveFileExA(moved.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // Clears the name again, since the plain MoveFileA below does not replace an existing
        // file.
        ASSERT_TRUE(DeleteFileA(moved.c_str()));
    }
    {
        auto holder = Holder(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
        EXPECT_TRUE(MoveFileA(file_.c_str(), moved.c_str()));
        EXPECT_TRUE(DeleteFileA(moved.c_str()));
    }
}

} // namespace

TEST(FileLockTest, RangesExcludeOtherProcessesAndHandlesUntilUnlockedOrGone) {
    testsupport::TempDir root, files;
    WinRtSetRoot(root.Path().c_str());
    std::string path = files.Path() + "/docset.cfg";
    std::ofstream(path) << std::string(64, 'x');
    auto peer = std::make_unique<testsupport::ChildProcess>(kPeer, std::vector<std::string>{root.Path()});
    // Share 3 is FILE_SHARE_READ | FILE_SHARE_WRITE, so both sides can open the file and only the
    // byte ranges conflict.
    ASSERT_EQ(peer->Ask("open " + path + " " + std::to_string(kRW) + " 3"), "ok");
    // Bytes 0 to 15 now belong to the peer.
    ASSERT_EQ(peer->Ask("lock 0 16"), "ok");

    HANDLE h = CreateFileA(path.c_str(), kRW, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Against the peer's 0 to 15, the whole file overlaps, byte 15 is the last one locked and 16
    // the first one free. An empty range is refused as a bad parameter, not as a conflict.
    struct Case {
        DWORD offset, length, error;
    } cases[] = {{0, 64, ERROR_LOCK_VIOLATION},
                 {15, 1, ERROR_LOCK_VIOLATION},
                 {16, 8, 0},
                 {0, 0, ERROR_INVALID_PARAMETER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        BOOL ok = LockFile(h, c.offset, 0, c.length, 0);
        EXPECT_EQ(ok ? 0u : GetLastError(), c.error);
        if (ok) {
            // The unlock names exactly the range that was locked.
            EXPECT_TRUE(UnlockFile(h, c.offset, 0, c.length, 0));
        }
    }
    // A second handle of this process conflicts with the first as another process would.
    HANDLE other = CreateFileA(path.c_str(), kRW, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
    ASSERT_TRUE(LockFile(h, 32, 0, 8, 0));
    // Byte 36 lies inside the 32 to 39 held through h.
    EXPECT_FALSE(LockFile(other, 36, 0, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    // 33 is ERROR_LOCK_VIOLATION: the peer sees this process's lock too.
    EXPECT_EQ(peer->Ask("lock 32 8"), "error 33");
    CloseHandle(other);

    peer->Kill();
    // The same bytes the peer had locked, free now without any unlock.
    EXPECT_TRUE(LockFile(h, 0, 0, 16, 0));
    CloseHandle(h);
}

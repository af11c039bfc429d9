// Named segments: first-creator detection and zero fill, lifetime while held, stale files, growth.
#include "testsupport/child_process.h"
#include "plshm/names.h"
#include "plshm/segment.h"
#include "testsupport/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

using plshm::Disposition;
using plshm::Lifetime;
using plshm::Segment;
using plshm::SegmentRequest;

namespace {

// Checks how segments are created, shared, outlived and cleaned up, by looking at both the API's
// answers and the files on disk. The fixture opens segments in this process, while the child
// program at this path acts as a second holder that can close properly or be killed. Every fixture
// test has its own temporary directory, so segment names may repeat between tests. Data written by
// the child starts at byte 64, behind its mutex and condition variable.
const std::string kChild = std::string(TALVEX_TEST_BIN_DIR) + "/plshm_child_holder";

class SegmentTest : public ::testing::Test {
  protected:
    std::unique_ptr<Segment> Open(const std::string& name, Disposition d = Disposition::CreateOrOpen,
                                  Lifetime l = Lifetime::WhileHeld, uint64_t size = 8192) {
        SegmentRequest r;
        r.dir = dir_.Path() + "/shm";
        r.name = name;
        r.size = size;
        r.disposition = d;
        r.lifetime = l;
        // Cleared first, so that a test reads the error of this call and not of an earlier one.
        error_ = 0;
        return Segment::Open(r, error_);
    }
    std::string SegmentDir() const { return dir_.Path() + "/shm"; }
    // Rebuilds the file's path from the name, so a test can look for it when no Segment object
    // exists.
    std::string FileOf(const std::string& name) const {
        return SegmentDir() + "/" + plshm::SafeFileName(name) + ".shm";
    }
    static bool Exists(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    // A child that created or opened the segment and wrote text into it.
    std::unique_ptr<testsupport::ChildProcess> ChildWriting(const std::string& name,
                                                            const std::string& text) {
        auto child = std::make_unique<testsupport::ChildProcess>(kChild, std::vector<std::string>{});
        // Either "created" or "opened" is fine here, depending on whether the test already holds
        // the segment.
        EXPECT_NE(child->Ask("open " + SegmentDir() + " " + name + " 8192"), "") << "no answer";
        // Offset 0 counts from the child's data field, which is byte 64 of the mapping.
        EXPECT_EQ(child->Ask("write 0 " + text), "ok");
        return child;
    }

    testsupport::TempDir dir_;
    int error_ = 0;
};

TEST_F(SegmentTest, FirstCreatorGetsZerosAndLaterOpenersSeeItsData) {
    auto first = Open("KVG$CM SRV\\1");
    ASSERT_TRUE(first) << error_;
    EXPECT_TRUE(first->created());
    int e = 0;
    auto map = first->Map(0, 8192, true, e);
    ASSERT_TRUE(map);
    auto* bytes = map.as<unsigned char>();
    // The whole 8192 bytes are checked, as the creator may rely on zeros anywhere.
    for (size_t i = 0; i < 8192; ++i)
        ASSERT_EQ(bytes[i], 0) << "at " << i;
    std::strcpy(map.as<char>() + 64, "from-first");

    auto second = Open("KVG$CM SRV\\1");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->created());

    testsupport::ChildProcess child(kChild, {});
    // The child splits commands at blanks, so a name with a space cannot be sent. The "%20" here
    // is literal text: its percent sign is escaped again, which leads to another file than the
    // name with the space.
    EXPECT_EQ(child.Ask("open " + SegmentDir() + " KVG$CM%20SRV\\1 8192"), "created")
        << "a differently spelled name is another segment";
    EXPECT_EQ(child.Ask("close"), "ok");
    // Being "created" a second time shows that the close removed the file.
    EXPECT_EQ(child.Ask("open " + SegmentDir() + " KVG$CM%20SRV\\1 8192"), "created");
}

TEST_F(SegmentTest, AnotherProcessSeesTheDataAndTheLastHolderRemovesTheFile) {
    auto mine = Open("shared");
    ASSERT_TRUE(mine);
    // The child finds the segment existing, so its text lands in the memory this process has open.
    auto child = ChildWriting("shared", "hello");
    int e = 0;
    auto map = mine->Map(0, 4096, true, e);
    EXPECT_STREQ(map.as<char>() + 64, "hello");

    mine.reset();
    map = {};
    EXPECT_TRUE(Exists(FileOf("shared"))) << "the child still holds it";
    EXPECT_EQ(child->Ask("close"), "ok");
    // The child answers only after letting go, so the file can be checked without waiting.
    EXPECT_FALSE(Exists(FileOf("shared")));
    auto again = Open("shared");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->created());
}

TEST_F(SegmentTest, SegmentOfAKilledHolderIsStaleAndStartsAgainFromZero) {
    auto child = ChildWriting("left", "stale-data");
    // SIGKILL leaves the child no chance to remove its file, which is what makes it stale.
    child->Kill();
    EXPECT_TRUE(Exists(FileOf("left")));

    EXPECT_FALSE(Open("left", Disposition::OpenExisting)) << "open-only treats it as missing";
    EXPECT_EQ(error_, ENOENT);
    // The failed open has also removed the stale file, so the next child starts with a new one.
    EXPECT_FALSE(Exists(FileOf("left")));

    child = ChildWriting("left", "stale-data");
    child->Kill();
    // The same leftover again, now met by an open that may create: it must count as new, with the
    // old text at byte 64 gone.
    auto fresh = Open("left");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->created());
    int e = 0;
    auto map = fresh->Map(0, 4096, true, e);
    EXPECT_EQ(map.as<char>()[64], 0);
}

TEST_F(SegmentTest, ClearStaleRemovesOnlyUnheldSegmentFiles) {
    auto alive = ChildWriting("alive", "x");
    auto dead = ChildWriting("dead", "x");
    dead->Kill();
    auto mine = Open("mine");
    auto persistent = Open("persistent", Disposition::CreateOrOpen, Lifetime::UntilRemoved);
    // With its only holder gone, the persistent segment is as unheld as that of the killed child.
    persistent.reset();
    ASSERT_TRUE(mine);
    FILE* other = std::fopen((SegmentDir() + "/notes.txt").c_str(), "w");
    ASSERT_NE(other, nullptr);
    std::fclose(other);

    // The two are "dead" and "persistent". The held segments stay, and so does notes.txt, which is
    // no segment file.
    EXPECT_EQ(plshm::ClearStale(SegmentDir()), 2);
    EXPECT_TRUE(Exists(FileOf("alive")));
    EXPECT_TRUE(Exists(FileOf("mine")));
    EXPECT_FALSE(Exists(FileOf("dead")));
    EXPECT_FALSE(Exists(FileOf("persistent")));
    EXPECT_TRUE(Exists(SegmentDir() + "/notes.txt"));
    // A missing directory counts as nothing to clear.
    EXPECT_EQ(plshm::ClearStale(dir_.Path() + "/missing"), 0);
}

TEST_F(SegmentTest, DispositionsReportExistingAndMissing) {
    EXPECT_FALSE(Open("none", Disposition::OpenExisting));
    EXPECT_EQ(error_, ENOENT);
    auto held = Open("one", Disposition::CreateNew);
    ASSERT_TRUE(held);
    // Refused because held is still alive; a stale file would not count as existing.
    EXPECT_FALSE(Open("one", Disposition::CreateNew));
    EXPECT_EQ(error_, EEXIST);
    auto opened = Open("one", Disposition::OpenExisting);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->created());
}

TEST_F(SegmentTest, PersistentSegmentOutlivesItsHoldersUntilRemoved) {
    {
        // The inner scope ends both the mapping and the only holder before the segment is opened
        // again.
        auto s = Open("block", Disposition::CreateNew, Lifetime::UntilRemoved);
        ASSERT_TRUE(s);
        int e = 0;
        auto map = s->Map(0, 4096, true, e);
        std::strcpy(map.as<char>(), "kept");
    }
    auto s = Open("block", Disposition::OpenExisting, Lifetime::UntilRemoved);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->created());
    int e = 0;
    auto map = s->Map(0, 4096, true, e);
    EXPECT_STREQ(map.as<char>(), "kept");
    // Remove takes the file away at once, although s and map are still in use.
    EXPECT_EQ(s->Remove(), 0);
    EXPECT_FALSE(Exists(FileOf("block")));
}

TEST_F(SegmentTest, GrowthIsSeenByOtherHoldersAndNeverShrinks) {
    auto a = Open("grow", Disposition::CreateOrOpen, Lifetime::WhileHeld, 4096);
    auto b = Open("grow", Disposition::CreateOrOpen, Lifetime::WhileHeld, 4096);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->Grow(3 * 4096), 0);
    // Asking for less than the present size succeeds and changes nothing: b still sees 12288
    // bytes.
    EXPECT_EQ(a->Grow(4096), 0);
    EXPECT_EQ(b->FileSize(), 3u * 4096);
    int e = 0;
    auto ma = a->Map(0, 3 * 4096, true, e);
    auto mb = b->Map(0, 3 * 4096, true, e);
    ASSERT_TRUE(ma && mb);
    // Byte 8192 lies beyond the 4096 both holders asked for, so the text can only pass through the
    // grown part.
    std::strcpy(ma.as<char>() + 2 * 4096, "tail");
    EXPECT_STREQ(mb.as<char>() + 2 * 4096, "tail");
}

TEST_F(SegmentTest, FilesArePrivateToTheUser) {
    auto s = Open("private");
    ASSERT_TRUE(s);
    struct stat st {};
    ASSERT_EQ(::stat(s->path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(SegmentDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SegmentTest, RefusedInitialisationLeavesNothing) {
    SegmentRequest r;
    r.dir = SegmentDir();
    r.name = "refused";
    r.size = 4096;
    // Stands for a creator that cannot set up its data. Open must then return nothing, report
    // ECANCELED and take back the file it had made.
    r.initialise = [](Segment&) { return false; };
    int error = 0;
    EXPECT_FALSE(Segment::Open(r, error));
    EXPECT_EQ(error, ECANCELED);
    EXPECT_FALSE(Exists(FileOf("refused")));
}

// Bytes outside the plain set become a percent sign and two hex digits, so the two bytes of one
// accented letter give two escapes. A dot is escaped at the start, where it would hide the file,
// but not inside. The percent sign is escaped too, which keeps names apart and leaves a lone "%"
// free for the empty name.
TEST(SafeFileName, EscapesEverythingThatIsNotPlain) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"KVG$SLMAIL_ONE", "KVG%24SLMAIL_ONE"},
        {"a b/c\\d", "a%20b%2Fc%5Cd"},
        {".hidden", "%2Ehidden"},
        {"v1.2", "v1.2"},
        {"100%", "100%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"", "%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plshm::SafeFileName(c.name), c.file) << c.name;
}

TEST(SafeFileName, LongNamesStayShortAndDistinct) {
    std::set<std::string> files;
    for (char last : {'a', 'b', '$'}) {
        // Escaped one by one, 121 dollar signs would take 363 characters, more than a Linux file
        // name may have. The names differ only in the last character, so merely cutting them off
        // would make them collide.
        std::string name(120, '$');
        name += last;
        std::string file = plshm::SafeFileName(name);
        EXPECT_LE(file.size(), 200u);
        EXPECT_EQ(file.find('/'), std::string::npos);
        files.insert(file);
    }
    EXPECT_EQ(files.size(), 3u);
}

} // namespace

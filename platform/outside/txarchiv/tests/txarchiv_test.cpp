// The archive library's entry points on archives written for each test: walking, unpacking,
// damaged archives and members that would leave the target directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "txarchiv.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;
using txarc::testing::ArchiveBytes;
using txarc::testing::ArchiveFormat;
using txarc::testing::ArchiveMember;
using txarc::testing::ReadFileBytes;
using txarc::testing::WriteArchive;
using txarc::testing::WriteFileBytes;

namespace {

// Drives the library's entry points on archives that each test writes into its own scratch
// directory. The fixture holds one context and one entry; Open must come before Walk or
// FindMember, and TearDown closes what is still open. Walk turns the finds into Found records,
// which copy the name because the entry's pointer is valid only until the next find. Two
// parameterized suites repeat a test over the archive formats and over the members to be refused.
struct Found {
    int result;
    std::string name;
    uint32_t kind;
    uint64_t size;
};

class TxArchivTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (open_)
            txArcCloseArch(&context_);
    }

    std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

    void Open(const std::string& archive) {
        // The context must not carry the open signature, or txArcOpenArch would refuse it.
        std::memset(&context_, 0, sizeof context_);
        // A failed assertion leaves only this helper; the test goes on, and its finds then answer
        // TXARC_ERR_CONTEXT because the context is still zero.
        ASSERT_NE(txArcOpenArch(&context_, &entry_, archive.c_str()), 0) << archive;
        open_ = true;
    }

    // Every find result up to and including the one that ends the walk.
    std::vector<Found> Walk() {
        std::vector<Found> found;
        int result = txArcFindFirst(&context_, &entry_);
        for (;;) {
            // The end does not touch the entry, so the name is blanked here, while kind and size
            // in that last record still belong to the member before.
            found.push_back({result, entry_.pszName && result != TXARC_END ? entry_.pszName : "",
                             entry_.dwKind, entry_.qwSize});
            // A refused member ends the walk as well. The cap keeps a find that never reports the
            // end from looping forever.
            if (result != TXARC_FOUND || found.size() > 100)
                return found;
            result = txArcFindNext(&context_, &entry_);
        }
    }

    // Finds the member of that name, or fails the test.
    void FindMember(const std::string& name) {
        // Starting from the first member lets a test look for members in any order, wherever the
        // reader stands.
        int result = txArcFindFirst(&context_, &entry_);
        while (result == TXARC_FOUND && name != entry_.pszName)
            result = txArcFindNext(&context_, &entry_);
        ASSERT_EQ(result, TXARC_FOUND) << name;
    }

    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted for comparison with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must be declared before dir_, which is initialised from it.
    testsupport::TempDir scratch_{"txarchiv"};
    std::string dir_ = scratch_.Path();
    TXARC_CONTEXT context_{};
    TXARC_ENTRY entry_{};
    bool open_ = false;
};

// A directory, a small file, and one of 100000 bytes, which exceeds the reader's 64 KiB buffer and
// so takes at least two reads.
const std::vector<ArchiveMember> kNested = {
    {"sub/", "", ArchiveMember::Type::Directory},
    {"sub/a.dat", "alpha contents"},
    {"b.dat", std::string(100000, 'b')},
};

// Joins the fixture with a format parameter, so that one test body runs on zip, tar and compressed
// tar.
class TxArchivFormatTest : public TxArchivTest, public ::testing::WithParamInterface<ArchiveFormat> {};

TEST_P(TxArchivFormatTest, WalksMembersInOrderAndUnpacksThem) {
    std::string archive = Path("pkg.arc");
    WriteArchive(archive, GetParam(), kNested);
    EXPECT_EQ(txArcGetTypeInfo(archive.c_str()), TXARC_TYPE_READABLE);
    Open(archive);

    auto found = Walk();
    // Three members and the closing TXARC_END.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].result, TXARC_FOUND);
    EXPECT_EQ(found[0].name, "sub/");
    EXPECT_EQ(found[0].kind, TXARC_KIND_DIRECTORY);
    EXPECT_EQ(found[1].name, "sub/a.dat");
    EXPECT_EQ(found[1].kind, TXARC_KIND_FILE);
    EXPECT_EQ(found[2].name, "b.dat");
    EXPECT_EQ(found[2].size, 100000u);
    EXPECT_EQ(found[3].result, TXARC_END);

    // Members are unpacked in any order, also after the walk has ended.
    FindMember("b.dat");
    ASSERT_NE(txArcExtract(&context_, &entry_, Path("b.out").c_str()), 0);
    FindMember("sub/a.dat");
    // The copy keeps the index of sub/a.dat while entry_ moves on to b.dat. Extracting it
    // afterwards makes the library rewind and seek by index; the name pointer in the copy is stale
    // by then but is not used.
    TXARC_ENTRY first = entry_;
    EXPECT_EQ(txArcFindNext(&context_, &entry_), TXARC_FOUND);
    ASSERT_NE(txArcExtract(&context_, &first, Path("a.out").c_str()), 0);
    EXPECT_EQ(ReadFileBytes(Path("a.out")), "alpha contents");
    EXPECT_EQ(ReadFileBytes(Path("b.out")), std::string(100000, 'b'));
}

INSTANTIATE_TEST_SUITE_P(Formats, TxArchivFormatTest,
                         ::testing::Values(ArchiveFormat::Zip, ArchiveFormat::Tar, ArchiveFormat::TarGz));

TEST_F(TxArchivTest, DotDirectoryIsAnOrdinaryMember) {
    WriteArchive(Path("dot.tgz"), ArchiveFormat::TarGz,
                 {{"./", "", ArchiveMember::Type::Directory}, {"./a.dat", "alpha"}});
    Open(Path("dot.tgz"));
    // "./" has no real part and checks as TXUTL_NAME_EMPTY, which is accepted for a directory
    // only; "./a.dat" has the part "a.dat" and passes as a file.
    auto found = Walk();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].result, TXARC_FOUND);
    EXPECT_EQ(found[0].kind, TXARC_KIND_DIRECTORY);
    EXPECT_EQ(found[1].name, "./a.dat");
    EXPECT_EQ(found[2].result, TXARC_END);
}

TEST_F(TxArchivTest, TellsArchivesFromOtherFiles) {
    WriteFileBytes(Path("text.txt"), "not an archive at all, just some text\n");
    // The empty file can be opened, so it must come out as an unknown type and not as a missing
    // file.
    WriteFileBytes(Path("empty.zip"), "");
    EXPECT_EQ(txArcGetTypeInfo(Path("text.txt").c_str()), TXARC_TYPE_UNKNOWN);
    EXPECT_EQ(txArcGetTypeInfo(Path("empty.zip").c_str()), TXARC_TYPE_UNKNOWN);
    EXPECT_EQ(txArcGetTypeInfo(Path("missing.zip").c_str()), TXARC_TYPE_NO_FILE);
    EXPECT_EQ(txArcGetTypeInfo(nullptr), TXARC_TYPE_NO_FILE);
    TXARC_CONTEXT context{};
    EXPECT_EQ(txArcOpenArch(&context, &entry_, Path("text.txt").c_str()), 0);
    EXPECT_EQ(txArcOpenArch(&context, &entry_, Path("missing.zip").c_str()), 0);
    // A failed open must leave the context without state, so there is nothing to close.
    EXPECT_EQ(context.pState, nullptr);
}

TEST_F(TxArchivTest, TakesBackslashPaths) {
    WriteArchive(Path("pkg.zip"), ArchiveFormat::Zip, kNested);
    std::string archive = Path("pkg.zip");
    // In a POSIX path a backslash is an ordinary character, so the file is found only if the
    // library converts the separators.
    std::replace(archive.begin(), archive.end(), '/', '\\');
    EXPECT_EQ(txArcGetTypeInfo(archive.c_str()), TXARC_TYPE_READABLE);
    Open(archive);
    FindMember("sub/a.dat");
    std::string target = Path("a.out");
    std::replace(target.begin(), target.end(), '/', '\\');
    ASSERT_NE(txArcExtract(&context_, &entry_, target.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(Path("a.out")), "alpha contents");
}

TEST_F(TxArchivTest, ReplacesTargetsAndNeverWritesThroughALink) {
    WriteArchive(Path("pkg.zip"), ArchiveFormat::Zip, kNested);
    WriteFileBytes(Path("outside.txt"), "keep me");
    fs::create_symlink(Path("outside.txt"), Path("linked.out"));
    WriteFileBytes(Path("old.out"), "old");
    // Opening a read-only file for writing would fail for an ordinary user, whereas renaming over
    // it needs only write access to the directory.
    fs::permissions(Path("old.out"), fs::perms::owner_read);
    Open(Path("pkg.zip"));

    FindMember("sub/a.dat");
    ASSERT_NE(txArcExtract(&context_, &entry_, Path("linked.out").c_str()), 0);
    // The first extraction has used up the member's data, so this one also covers the rewind for a
    // repeated extraction.
    ASSERT_NE(txArcExtract(&context_, &entry_, Path("old.out").c_str()), 0);
    EXPECT_EQ(ReadFileBytes(Path("outside.txt")), "keep me");
    // The rename must have replaced the link itself; outside.txt, where it pointed, keeps its
    // content.
    EXPECT_FALSE(fs::is_symlink(Path("linked.out")));
    EXPECT_EQ(ReadFileBytes(Path("linked.out")), "alpha contents");
    EXPECT_EQ(ReadFileBytes(Path("old.out")), "alpha contents");
}

TEST_F(TxArchivTest, DirectoriesAndTargetDirectoriesAreNotWritten) {
    WriteArchive(Path("pkg.zip"), ArchiveFormat::Zip, kNested);
    fs::create_directory(Path("taken"));
    Open(Path("pkg.zip"));
    FindMember("sub/");
    // Refused by the entry's kind, before any file is created.
    EXPECT_EQ(txArcExtract(&context_, &entry_, Path("dir.out").c_str()), 0);
    FindMember("b.dat");
    // A regular file cannot be renamed over a directory, so this fails only at the last step,
    // after the sibling file was written.
    EXPECT_EQ(txArcExtract(&context_, &entry_, Path("taken").c_str()), 0);
    // The full listing also shows that the sibling file was removed.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"pkg.zip", "taken"}));
}

// Data that does not compress, so that a place in the middle of a stream is member data.
std::string NoiseBytes(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    for (auto& ch : data) {
        // A linear congruential step with unsigned wraparound; a given seed yields the same bytes
        // on every run.
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        ch = static_cast<char>(seed >> 24);
    }
    return data;
}

TEST_F(TxArchivTest, DamagedMemberDataLeavesNoFile) {
    std::string bytes =
        ArchiveBytes(ArchiveFormat::Zip, {{"a.dat", NoiseBytes(200000, 1)}, {"z.dat", "zed"}});
    // The first match is the name in the member's own header. Noise hardly shrinks, so 100000
    // bytes further on lies about the middle of the 200000 bytes of data.
    size_t at = bytes.find("a.dat") + 100000;
    for (size_t i = 0; i < 16; ++i)
        bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5A);
    WriteFileBytes(Path("bad.zip"), bytes);
    Open(Path("bad.zip"));
    // The header is intact, so the find succeeds and the damage shows only while the data is
    // streamed.
    FindMember("a.dat");
    EXPECT_EQ(txArcExtract(&context_, &entry_, Path("a.out").c_str()), 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"bad.zip"}));
}

TEST_F(TxArchivTest, TruncatedStreamEndsTheWalkWithAnError) {
    std::vector<ArchiveMember> members;
    for (uint32_t i = 0; i < 8; ++i)
        members.push_back({"m" + std::to_string(i) + ".dat", NoiseBytes(30000, i + 7)});
    std::string bytes = ArchiveBytes(ArchiveFormat::TarGz, members);
    // Half of about 240000 bytes of noise leaves roughly the first four members, with the cut
    // inside member data.
    WriteFileBytes(Path("cut.tgz"), bytes.substr(0, bytes.size() / 2));
    Open(Path("cut.tgz"));
    auto found = Walk();
    // At least one member must be found before the error; a cut stream must not pass for a regular
    // TXARC_END.
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found.back().result, TXARC_ERR_DAMAGED);
}

// One member to be refused, the format that carries it and the result expected from the find; the
// label becomes part of the test's name.
struct RefusedCase {
    const char* label;
    ArchiveFormat format;
    ArchiveMember member;
    int expected;
};

class TxArchivRefusalTest : public TxArchivTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TxArchivRefusalTest, RefusesMembersThatWouldLeaveTheTarget) {
    const RefusedCase& c = GetParam();
    // The member under test stands second, so the first find succeeds and the next one meets it.
    // good.dat also serves as the target of the hard link case.
    WriteArchive(Path("evil.arc"), c.format, {{"good.dat", "good"}, c.member, {"after.dat", "after"}});
    Open(Path("evil.arc"));
    ASSERT_EQ(txArcFindFirst(&context_, &entry_), TXARC_FOUND);
    ASSERT_EQ(txArcFindNext(&context_, &entry_), c.expected);
    // The refused member is named so that the caller can report it, and cannot be unpacked.
    std::string name = c.member.name;
    // The name in the ZipDrive case, written with a backslash, is expected back as "C:/evil.dat".
    std::replace(name.begin(), name.end(), '\\', '/');
    EXPECT_EQ(std::string(entry_.pszName), name);
    // The links fail by the kind in their entry. The badly named members have the file kind and
    // are stopped by the second name check, in SeekTo.
    EXPECT_EQ(txArcExtract(&context_, &entry_, Path("refused.out").c_str()), 0);
    EXPECT_FALSE(fs::exists(Path("refused.out")));
    // Where "../evil.dat" and "sub/../../evil.dat" would land if they were joined to the test
    // directory.
    EXPECT_FALSE(fs::exists(fs::path(dir_).parent_path() / "evil.dat"));
}

// The last argument names each instance by its label, which must be unique and made of characters
// that are valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    Members, TxArchivRefusalTest,
    ::testing::Values(
        RefusedCase{"ZipParent", ArchiveFormat::Zip, {"../evil.dat", "x"}, TXARC_ERR_UNSAFE_NAME},
        RefusedCase{"TarParent", ArchiveFormat::TarGz, {"sub/../../evil.dat", "x"}, TXARC_ERR_UNSAFE_NAME},
        RefusedCase{"TarAbsolute", ArchiveFormat::Tar, {"/tmp/evil.dat", "x"}, TXARC_ERR_UNSAFE_NAME},
        RefusedCase{"ZipDrive", ArchiveFormat::Zip, {"C:\\evil.dat", "x"}, TXARC_ERR_UNSAFE_NAME},
        RefusedCase{"TarSymlink",
                    ArchiveFormat::Tar,
                    {"link.dat", "", ArchiveMember::Type::Symlink, "/etc/passwd"},
                    TXARC_ERR_MEMBER_TYPE},
        RefusedCase{"TarHardlink",
                    ArchiveFormat::Tar,
                    {"hard.dat", "", ArchiveMember::Type::Hardlink, "good.dat"},
                    TXARC_ERR_MEMBER_TYPE}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TxArchivTest, ContextMustBeOpen) {
    // Zero-filled as callers must hand it over, but never opened, so it has no signature.
    TXARC_CONTEXT context{};
    EXPECT_EQ(txArcFindFirst(&context, &entry_), TXARC_ERR_CONTEXT);
    EXPECT_EQ(txArcFindNext(&context, &entry_), TXARC_ERR_CONTEXT);
    EXPECT_EQ(txArcExtract(&context, &entry_, Path("x").c_str()), 0);
    EXPECT_EQ(txArcCloseArch(&context), 0);
    EXPECT_EQ(txArcFindFirst(nullptr, &entry_), TXARC_ERR_CONTEXT);

    WriteArchive(Path("pkg.zip"), ArchiveFormat::Zip, kNested);
    Open(Path("pkg.zip"));
    // An open context is not opened a second time.
    EXPECT_EQ(txArcOpenArch(&context_, &entry_, Path("pkg.zip").c_str()), 0);
    EXPECT_NE(txArcCloseArch(&context_), 0);
    // Tells TearDown that the test has closed the context itself.
    open_ = false;
    EXPECT_EQ(context_.pState, nullptr);
    // Closing wiped the signature, so the context answers like one that was never opened.
    EXPECT_EQ(txArcFindFirst(&context_, &entry_), TXARC_ERR_CONTEXT);
}

TEST_F(TxArchivTest, WritingEntryPointsArePresentAndRefuse) {
    // Never opened, which makes no difference here: these entry points ignore their arguments.
    TXARC_CONTEXT context{};
    EXPECT_EQ(txArcSetWorkSpace(dir_.c_str()), 0);
    EXPECT_EQ(txArcReplace(&context, &entry_, "x"), 0);
    EXPECT_EQ(txArcDelete(&context, &entry_), 0);
    EXPECT_EQ(txArcExtract2File(&context, &entry_, "x"), 0);
}

} // namespace

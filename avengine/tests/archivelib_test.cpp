// The archive library binding on a common directory of its own: loading and freeing the four
// libraries, unpacking archives flat, and writing "dat-" packages that unpack again.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "avengine/CVH_UT_ArchiveLib.h"
#include "archive_writer.h"
#include "testsupport/temp_dir.h"
#include "testsupport/temp_instance.h"

namespace fs = std::filesystem;
using testsupport::TempInstance;
using txarc::testing::ArchiveBytes;
using txarc::testing::ArchiveFormat;
using txarc::testing::ArchiveMember;
using txarc::testing::ReadFileBytes;
using txarc::testing::WriteArchive;
using txarc::testing::WriteFileBytes;

namespace {

// The fixture builds its paths with forward slashes; this gives them the backslash form in which
// the tests hand them to the library.
std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Makes repeatable content: the same size and seed always give the same bytes, so a test can
// compute the expected file again instead of keeping it. The top byte is used because the low bits
// of such a generator repeat after a short period. The unsigned arithmetic wraps by design.
std::string NoiseBytes(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    for (auto& ch : data) {
        seed = seed * 1103515245u + 12345u;
        ch = static_cast<char>(seed >> 24);
    }
    return data;
}

// Each test gets a temporary directory with "common" for the copied libraries and "pkg" for
// archives and unpacked files. SetUp loads nothing, so a test can change the libraries or the
// setting before it calls Load.
class ArchiveLibTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(m_dir.Path("common"));
        fs::create_directory(m_dir.Path("pkg"));
        // The libraries are copied so that a test can delete or replace one without touching the
        // built files, and so that IsLoaded can ask for exactly these copies by path.
        Install("txarchiv.so", TALVEX_BIN_DIR "/txarchiv.so");
        Install("txutil32.so", TALVEX_BIN_DIR "/txutil32.so");
        Install("Txkrnl32.so", TALVEX_BIN_DIR "/Txkrnl32.so");
        Install("zipwright.so", TALVEX_BIN_DIR "/zipwright.so");
    }

    void Install(const std::string& name, const std::string& from) {
        fs::copy_file(from, Common(name), fs::copy_options::overwrite_existing);
    }
    std::string Common(const std::string& name) const { return m_dir.Path("common/" + name); }
    std::string Pkg(const std::string& name) const { return m_dir.Path("pkg/" + name); }

    // The common path is set through a temporary instance, which must exist before m_lib.Load() is
    // called.
    void StartInstance(const std::string& commonPath) {
        m_instance =
            std::make_unique<TempInstance>(testsupport::IniLines{{"TALVEX_COMMON_PATH", commonPath}});
    }
    void Load() {
        StartInstance(m_dir.Path("common"));
        ASSERT_EQ(m_lib.Load(), 0u);
    }

    // Whether this process has the library of the common directory loaded.
    bool IsLoaded(const std::string& name) const {
        // RTLD_NOLOAD gives a handle only if the library is already in the process. Such a handle
        // counts as one more reference, so it is closed at once; otherwise the question itself
        // would keep the library loaded and spoil the checks after Unload.
        void* handle = dlopen(Common(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    }

    STATUS Extract(const std::string& archive, std::string* pFiles) {
        // The starting text shows whether ExtractAll sets its output even on failure: a test that
        // expects "" would otherwise find "untouched".
        CVH_UT_String strFiles("untouched");
        STATUS status = m_lib.ExtractAll(CVH_UT_String(Backslashed(archive).c_str()), &strFiles);
        *pFiles = strFiles.GetNative();
        return status;
    }

    std::vector<std::string> PkgListing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir.Path("pkg")))
            names.push_back(e.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared. Comparing the whole listing also reveals any file left behind.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are destroyed in reverse order: the library binding goes first, then the instance,
    // and the directory with the library copies last.
    testsupport::TempDir m_dir;
    std::unique_ptr<TempInstance> m_instance;
    CVH_UT_ArchiveLib m_lib;
};

TEST_F(ArchiveLibTest, LoadsAllFourAndFreesThem) {
    // This path has backslashes and a trailing separator, while the fixture's Load passes forward
    // slashes and none, so both forms are covered.
    StartInstance(Backslashed(m_dir.Path("common")) + "\\");
    ASSERT_EQ(m_lib.Load(), 0u);
    EXPECT_TRUE(IsLoaded("Txkrnl32.so"));
    EXPECT_TRUE(IsLoaded("zipwright.so"));
    m_lib.Unload();
    // IsLoaded has given back its own references, so these checks fail if Unload leaves one of the
    // binding's references open.
    EXPECT_FALSE(IsLoaded("Txkrnl32.so"));
    EXPECT_FALSE(IsLoaded("zipwright.so"));
}

TEST_F(ArchiveLibTest, WithoutCommonPathNothingLoads) {
    // First the setting is absent, then it is present but empty; both must give the same status.
    m_instance = std::make_unique<TempInstance>();
    EXPECT_EQ(m_lib.Load(), 0x33CEu);
    StartInstance("");
    EXPECT_EQ(m_lib.Load(), 0x33CEu);
}

struct LoadFailure {
    const char* label;
    const char* library;   // the library of the common directory that is missing or replaced
    bool replaceWithEmpty; // replaced by a library without the entry points (the file library) instead
    STATUS expected;
};

// Adds the table row to the fixture, so one test body runs once for each row below.
class ArchiveLibLoadFailureTest : public ArchiveLibTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(ArchiveLibLoadFailureTest, LeavesNothingLoaded) {
    const LoadFailure& f = GetParam();
    fs::remove(Common(f.library));
    // The file library takes the place of the real one: it can be loaded but lacks the expected
    // functions, so Load gets past opening the file and fails at the lookup of the entry points.
    if (f.replaceWithEmpty)
        Install(f.library, TALVEX_BIN_DIR "/Txkrnl32.so");
    StartInstance(m_dir.Path("common"));
    EXPECT_EQ(m_lib.Load(), f.expected);
    // The libraries that did load before the failure must have been released again.
    EXPECT_FALSE(IsLoaded("Txkrnl32.so"));
    EXPECT_FALSE(IsLoaded("zipwright.so"));
    std::string files;
    // The archive is a valid one, so the extraction can fail only because no library is loaded.
    WriteArchive(Pkg("pkg.zip"), ArchiveFormat::Zip, {{"a.dat", "a"}});
    EXPECT_EQ(Extract(Pkg("pkg.zip"), &files), 0x3782u);
}

// The status depends on which library fails: 0x37AF for the zip writer and 0x3781 for the other
// three, whether the file is missing or lacks its functions.
INSTANTIATE_TEST_SUITE_P(
    Libraries, ArchiveLibLoadFailureTest,
    ::testing::Values(LoadFailure{"NoTxkrnl32", "Txkrnl32.so", false, 0x3781},
                      LoadFailure{"NoTxutil32", "txutil32.so", false, 0x3781},
                      LoadFailure{"NoTxarchiv", "txarchiv.so", false, 0x3781},
                      LoadFailure{"TxarchivWithoutEntryPoints", "txarchiv.so", true, 0x3781},
                      LoadFailure{"NoZipwright", "zipwright.so", false, 0x37AF},
                      LoadFailure{"ZipwrightWithoutCreateZip", "zipwright.so", true, 0x37AF}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ArchiveLibTest, UnpacksNestedFoldersFlatIntoTheArchiveDirectory) {
    Load();
    // Members lie at three depths, and the folder has an entry of its own. That entry must add
    // neither a name to the list nor a directory to the listing.
    WriteArchive(Pkg("pkg.zip"), ArchiveFormat::Zip,
                 {{"sub/", "", ArchiveMember::Type::Directory},
                  {"sub/a.dat", "alpha"},
                  {"b.dat", "beta"},
                  {"sub/deeper/c.dat", "gamma"}});
    std::string files;
    ASSERT_EQ(Extract(Pkg("pkg.zip"), &files), 0u);
    // The list follows the order of the archive, and each name, the last one too, is followed by
    // "/".
    EXPECT_EQ(files, "a.dat/b.dat/c.dat/");
    EXPECT_EQ(PkgListing(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "pkg.zip"}));
    EXPECT_EQ(ReadFileBytes(Pkg("a.dat")), "alpha");
    EXPECT_EQ(ReadFileBytes(Pkg("c.dat")), "gamma");
}

// A zip's members are unpacked side by side; the directory must still end as one walk in the
// archive's order leaves it: the later of two members of one flat name wins, a read-only file of a
// member's name is replaced, and nothing of the work is left beside the files.
TEST_F(ArchiveLibTest, ZipMembersUnpackedTogetherEndAsOneWalkInOrder) {
    Load();
    WriteFileBytes(Pkg("m3.dat"), "old");
    // A plain overwrite of this read-only file would be refused, so the new content can only
    // arrive if the file is replaced.
    fs::permissions(Pkg("m3.dat"), fs::perms::owner_read);
    std::vector<ArchiveMember> members;
    std::string expected;
    // Size and seed differ for each member, so content that ends up under the wrong name is
    // noticed. Odd numbers lie in a folder: 1 gives "x/m1.dat", 2 gives "m2.dat".
    for (int i = 0; i < 9; ++i) {
        const std::string name = "m" + std::to_string(i) + ".dat";
        members.emplace_back((i % 2 ? "x/" : "") + name, NoiseBytes(30000 + i, static_cast<unsigned>(i)));
        expected += name + "/";
    }
    // Both names become "a.dat" once the folders are dropped. The list therefore names it twice,
    // while the directory holds one file with the later content.
    members.emplace_back("x/a.dat", "first");
    members.emplace_back("y/a.dat", "second");
    WriteArchive(Pkg("pkg.zip"), ArchiveFormat::Zip, members);
    std::string files;
    ASSERT_EQ(Extract(Pkg("pkg.zip"), &files), 0u);
    EXPECT_EQ(files, expected + "a.dat/a.dat/");
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(ReadFileBytes(Pkg("m" + std::to_string(i) + ".dat")),
                  NoiseBytes(30000 + i, static_cast<unsigned>(i)));
    EXPECT_EQ(ReadFileBytes(Pkg("a.dat")), "second");
    // Eleven names: the nine numbered files, one "a.dat" and the archive. A temporary file left
    // over from the unpacking would make the listing differ.
    EXPECT_EQ(PkgListing(),
              (std::vector<std::string>{"a.dat", "m0.dat", "m1.dat", "m2.dat", "m3.dat", "m4.dat", "m5.dat",
                                        "m6.dat", "m7.dat", "m8.dat", "pkg.zip"}));
}

TEST_F(ArchiveLibTest, UnpacksATarGzAndReplacesReadOnlyFiles) {
    Load();
    WriteFileBytes(Pkg("a.dat"), "old");
    fs::permissions(Pkg("a.dat"), fs::perms::owner_read | fs::perms::group_read);
    // The "./" entry and the "./" before the name have to disappear in the flat result, as the
    // list "a.dat/" shows.
    WriteArchive(Pkg("pkg.tgz"), ArchiveFormat::TarGz,
                 {{"./", "", ArchiveMember::Type::Directory}, {"./a.dat", NoiseBytes(50000, 3)}});
    std::string files;
    ASSERT_EQ(Extract(Pkg("pkg.tgz"), &files), 0u);
    EXPECT_EQ(files, "a.dat/");
    EXPECT_EQ(ReadFileBytes(Pkg("a.dat")), NoiseBytes(50000, 3));
    // The old file had no write permission, so this shows that the new one did not inherit its
    // mode.
    EXPECT_TRUE((fs::status(Pkg("a.dat")).permissions() & fs::perms::owner_write) != fs::perms::none);
}

TEST_F(ArchiveLibTest, LinkOfTheSameNameIsReplacedNotFollowed) {
    Load();
    WriteFileBytes(m_dir.Path("outside.dat"), "keep");
    // The target outside is read-only so that two mistakes would show: writing through the link
    // would change its content, and making it writable first would change its mode.
    fs::permissions(m_dir.Path("outside.dat"), fs::perms::owner_read);
    fs::create_symlink(m_dir.Path("outside.dat"), Pkg("a.dat"));
    WriteArchive(Pkg("pkg.zip"), ArchiveFormat::Zip, {{"a.dat", "alpha"}});
    std::string files;
    ASSERT_EQ(Extract(Pkg("pkg.zip"), &files), 0u);
    EXPECT_FALSE(fs::is_symlink(Pkg("a.dat")));
    EXPECT_EQ(ReadFileBytes(Pkg("a.dat")), "alpha");
    EXPECT_EQ(ReadFileBytes(m_dir.Path("outside.dat")), "keep");
    EXPECT_EQ(fs::status(m_dir.Path("outside.dat")).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(ArchiveLibTest, AnArchiveWithoutFilesUnpacksNothing) {
    Load();
    // An archive holding nothing but a folder counts as a success with an empty list, not as a
    // failure.
    WriteArchive(Pkg("empty.tar"), ArchiveFormat::Tar, {{"only/", "", ArchiveMember::Type::Directory}});
    std::string files;
    EXPECT_EQ(Extract(Pkg("empty.tar"), &files), 0u);
    EXPECT_EQ(files, "");
}

TEST_F(ArchiveLibTest, UnreadableArchivesFail) {
    Load();
    WriteFileBytes(Pkg("text.zip"), "this is not an archive\n");
    std::string files;
    EXPECT_EQ(Extract(Pkg("text.zip"), &files), 0x3782u);
    // The output was "untouched" before the call, so the empty text proves that it was cleared.
    EXPECT_EQ(files, "");
    EXPECT_EQ(Extract(Pkg("missing.zip"), &files), 0x3782u);
}

TEST_F(ArchiveLibTest, DamagedMemberEndsTheWalkAndKeepsWhatCameBefore) {
    Load();
    std::string bytes =
        ArchiveBytes(ArchiveFormat::Zip, {{"a.dat", "first"}, {"b.dat", NoiseBytes(200000, 9)}});
    // The first occurrence of the name is in the member's own header, ahead of its data. The noise
    // barely compresses, so 100000 bytes further on lies well within the 200000 bytes of "b.dat"
    // and "a.dat" is not touched.
    size_t at = bytes.find("b.dat") + 100000;
    for (size_t i = 0; i < 16; ++i)
        bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5A);
    WriteFileBytes(Pkg("bad.zip"), bytes);
    std::string files;
    EXPECT_EQ(Extract(Pkg("bad.zip"), &files), 0x3782u);
    // Only the member completed before the damage is listed, and the listing below shows that no
    // partial "b.dat" stays on disk.
    EXPECT_EQ(files, "a.dat/");
    EXPECT_EQ(PkgListing(), (std::vector<std::string>{"a.dat", "bad.zip"}));
}

TEST_F(ArchiveLibTest, MemberThatWouldEscapeIsRefused) {
    Load();
    // The bad member stands between two good ones to show where the walk ends: "a.dat" before it
    // is kept and "z.dat" after it is not unpacked.
    WriteArchive(Pkg("evil.zip"), ArchiveFormat::Zip, {{"a.dat", "a"}, {"../evil.dat", "x"}, {"z.dat", "z"}});
    std::string files;
    EXPECT_EQ(Extract(Pkg("evil.zip"), &files), 0x3782u);
    EXPECT_EQ(files, "a.dat/");
    EXPECT_FALSE(fs::exists(m_dir.Path("evil.dat")));
    EXPECT_EQ(PkgListing(), (std::vector<std::string>{"a.dat", "evil.zip"}));
}

TEST_F(ArchiveLibTest, WritesTheDatPackageFromTheListAndItUnpacksAgain) {
    Load();
    WriteFileBytes(Pkg("a.dat"), "alpha");
    WriteFileBytes(Pkg("b.dat"), NoiseBytes(70000, 5));
    // CreateDatPackage puts the directory directly in front of each name, so the trailing
    // separator has to be supplied here.
    std::string dir = Backslashed(m_dir.Path("pkg")) + "\\";
    CVH_UT_String strName;
    ASSERT_EQ(m_lib.CreateDatPackage(CVH_UT_String(dir.c_str()), "4321", "a.dat/b.dat/", &strName), 0u);
    EXPECT_EQ(std::string(strName.GetNative()), "dat-4321.zip");

    // A name after the last "/" is not part of the list.
    ASSERT_EQ(m_lib.CreateDatPackage(CVH_UT_String(dir.c_str()), "4322", "a.dat/b.dat", &strName), 0u);

    // The packages unpack through the archive library into a directory of their own.
    fs::create_directory(m_dir.Path("out"));
    // Members are unpacked beside their archive. In "pkg" the original files already exist and
    // would hide a package that lacks one of them.
    for (const char* package : {"dat-4321.zip", "dat-4322.zip"})
        fs::copy_file(Pkg(package), m_dir.Path(std::string("out/") + package));
    std::string files;
    ASSERT_EQ(Extract(m_dir.Path("out/dat-4321.zip"), &files), 0u);
    EXPECT_EQ(files, "a.dat/b.dat/");
    EXPECT_EQ(ReadFileBytes(m_dir.Path("out/a.dat")), "alpha");
    // Compared inside EXPECT_TRUE so that a failure does not print 70000 bytes of noise.
    EXPECT_TRUE(ReadFileBytes(m_dir.Path("out/b.dat")) == NoiseBytes(70000, 5));
    // The files of the first package are removed, so whatever is found after the next extraction
    // came from the second one, which must lack "b.dat".
    fs::remove(m_dir.Path("out/a.dat"));
    fs::remove(m_dir.Path("out/b.dat"));
    ASSERT_EQ(Extract(m_dir.Path("out/dat-4322.zip"), &files), 0u);
    EXPECT_EQ(files, "a.dat/");
    EXPECT_FALSE(fs::exists(m_dir.Path("out/b.dat")));
}

TEST_F(ArchiveLibTest, PackageThatCannotBeWrittenFails) {
    Load();
    std::string dir = Backslashed(m_dir.Path("pkg")) + "\\";
    CVH_UT_String strName;
    // The zip writer is loaded here and fails over the file that does not exist.
    EXPECT_EQ(m_lib.CreateDatPackage(CVH_UT_String(dir.c_str()), "4321", "missing.dat/", &strName), 0x37ADu);
    m_lib.Unload();
    // After Unload the call fails with the same status. The empty list names no file, so a missing
    // file cannot be the cause this time.
    EXPECT_EQ(m_lib.CreateDatPackage(CVH_UT_String(dir.c_str()), "4321", "", &strName), 0x37ADu);
}

} // namespace

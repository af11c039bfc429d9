// The patch library stand-in: its patch format, read strictly, and UpdateApply loaded by file name as
// the update task loads it: the input copied to the output, the patch's files written over it, and a
// patch for another base refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <zlib.h>

#include "patch_format.h"
#include "patchwell.h"
#include "testsupport/temp_dir.h"
#include "winrt/libloader.h"

namespace {

namespace fs = std::filesystem;

// A signature file of 80 bytes, long enough to hold the version at offsets 69 to 72, lowest byte
// first: 4311 is stored as D7 10 00 00.
std::string ScanDat(uint32_t version) {
    std::string bytes(80, 's');
    for (int i = 0; i < 4; ++i)
        bytes[69 + i] = static_cast<char>(version >> (8 * i) & 0xFF);
    return bytes;
}

// Only the base goes into the patch's header. The target version exists solely inside the new
// scan.dat, and names.dat spells it out so that a test can tell which patch wrote it.
patchwell::Patch MakePatch(uint32_t base, uint32_t target) {
    patchwell::Patch patch;
    patch.baseVersion = base;
    patch.files = {{"scan.dat", ScanDat(target)}, {"names.dat", "names of " + std::to_string(target)}};
    return patch;
}

// The local patch takes the result when a test wants only the verdict.
bool Read(const std::string& bytes, patchwell::Patch* pPatch = nullptr, std::string* pError = nullptr) {
    patchwell::Patch patch;
    return patchwell::ReadPatch(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                pPatch != nullptr ? pPatch : &patch, pError);
}

// The bytes with their last four replaced by the CRC of the rest, as a writer would seal them.
std::string Resealed(std::string bytes) {
    // With a matching CRC a damaged patch gets past that check, so the later ones are put to the
    // test.
    bytes.resize(bytes.size() - 4);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(crc >> (8 * i) & 0xFF));
    return bytes;
}

TEST(PatchFormatTest, WrittenPatchesReadBack) {
    patchwell::Patch patch;
    std::string error;
    ASSERT_TRUE(Read(patchwell::WritePatch(MakePatch(4310, 4311)), &patch, &error)) << error;
    EXPECT_EQ(patch.baseVersion, 4310u);
    ASSERT_EQ(patch.files.size(), 2u);
    EXPECT_EQ(patch.files[0].name, "scan.dat");
    EXPECT_EQ(patch.files[0].data, ScanDat(4311));
    EXPECT_EQ(patch.files[1].data, "names of 4311");
}

// Only the refusal is checked, not the reason given for it.
TEST(PatchFormatTest, DamagedAndUnsafePatchesAreRefused) {
    const std::string good = patchwell::WritePatch(MakePatch(4310, 4311));
    // WritePatch checks neither names nor count, so this yields forbidden contents under a correct
    // CRC.
    auto withFiles = [](std::vector<patchwell::PatchFile> files) {
        patchwell::Patch patch;
        patch.baseVersion = 1;
        patch.files = std::move(files);
        return patchwell::WritePatch(patch);
    };
    std::string flipped = good;
    // Byte 30 lies in the data of scan.dat, which starts at 14 + 1 + 8 + 4 = 27. The layout stays
    // valid and the patch is not resealed, so only the CRC gives it away.
    flipped[30] ^= 1;
    std::string magic = good;
    magic[0] = 'X';
    // "cut short" loses nine bytes of body: substr removes the CRC and five more, and Resealed
    // drops four others before adding a new CRC. The last file then announces 13 bytes with 4
    // left. "bytes after the files" puts two bytes before a recomputed CRC, so only the test for
    // leftover bytes refuses it.
    const struct {
        const char* pszCase;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"magic only", std::string(PATCHWELL_MAGIC, 8)},
        {"other magic", Resealed(magic)},
        {"a changed byte", flipped},
        {"cut short", Resealed(good.substr(0, good.size() - 9))},
        {"bytes after the files",
         Resealed(good.substr(0, good.size() - 4) + "xx" + good.substr(good.size() - 4))},
        {"no files", withFiles({})},
        {"a path", withFiles({{"../scan.dat", "x"}})},
        {"a separator", withFiles({{"sub/scan.dat", "x"}})},
        {"a backslash", withFiles({{"sub\\scan.dat", "x"}})},
        {"a hidden name", withFiles({{".scan.dat", "x"}})},
        {"the same name twice", withFiles({{"scan.dat", "x"}, {"SCAN.DAT", "y"}})},
        {"a name too long", withFiles({{std::string(65, 'n'), "x"}})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Read(c.bytes)) << c.pszCase;
    // The limits themselves are allowed: 64 characters pass where 65 failed above, and a file may
    // have no data.
    EXPECT_TRUE(Read(withFiles({{std::string(64, 'n'), ""}}))) << "the longest name, an empty file";
}

// Loads the library by path and calls it through looked-up functions, not by linking. Each test
// gets its own fixture and so a fresh directory, with an input set of version 4310 and an empty
// output.
class PatchApplyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_hModule = LoadLibraryA(TALVEX_BIN_DIR "/PATCHWELL.DLL");
        ASSERT_NE(m_hModule, nullptr);
        // The pointer types come from the declarations in patchwell.h, so a changed signature
        // there changes these calls too.
        m_Open = reinterpret_cast<decltype(&UpdateOpen)>(GetProcAddress(m_hModule, "UpdateOpen"));
        m_Apply = reinterpret_cast<decltype(&UpdateApply)>(GetProcAddress(m_hModule, "UpdateApply"));
        m_Close = reinterpret_cast<decltype(&UpdateClose)>(GetProcAddress(m_hModule, "UpdateClose"));
        ASSERT_TRUE(m_Open && m_Apply && m_Close);
        fs::create_directories(m_Dir.Path("in"));
        fs::create_directories(m_Dir.Path("out"));
        Write("in/scan.dat", ScanDat(4310));
        Write("in/names.dat", "names of 4310");
        // No patch made by MakePatch names this file, so it can reach the output only by being
        // copied.
        Write("in/other.dat", "not patched");
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the library may not have been loaded.
        if (m_hModule != nullptr)
            FreeLibrary(m_hModule);
    }
    void Write(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(m_Dir.Path(name), std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, so the comparison fails instead of the test
    // breaking off.
    std::string Contents(const std::string& name) const {
        std::ifstream in(m_Dir.Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The name is relative to the test's directory; the result is the full path that UpdateApply
    // needs.
    std::string WritePatchFile(const std::string& name, uint32_t base, uint32_t target) {
        Write(name, patchwell::WritePatch(MakePatch(base, target)));
        return m_Dir.Path(name);
    }
    // Gives a path the separators that UpdateApply must turn back: "/tmp/in" becomes "\tmp\in".
    static std::string Windows(std::string path) {
        for (char& ch : path)
            ch = ch == '/' ? '\\' : ch;
        return path;
    }

    testsupport::TempDir m_Dir{"patchwell"};
    HMODULE m_hModule = nullptr;
    decltype(&UpdateOpen) m_Open = nullptr;
    decltype(&UpdateApply) m_Apply = nullptr;
    decltype(&UpdateClose) m_Close = nullptr;
};

TEST_F(PatchApplyTest, TheInputIsCopiedAndThePatchsFilesWrittenOverIt) {
    ASSERT_NE(m_Open(0), 0);
    const std::string first = WritePatchFile("p1.upd", 4310, 4311);
    // Windows separators, as the update task passes them.
    EXPECT_EQ(m_Apply(Windows(first).c_str(), Windows(m_Dir.Path("in")).c_str(),
                      Windows(m_Dir.Path("out")).c_str(), 0),
              PATCHWELL_OK);
    EXPECT_EQ(Contents("out/scan.dat"), ScanDat(4311));
    EXPECT_EQ(Contents("out/names.dat"), "names of 4311");
    EXPECT_EQ(Contents("out/other.dat"), "not patched");
    EXPECT_EQ(Contents("in/scan.dat"), ScanDat(4310)) << "the input stays as it was";
    // The next patch of a chain reads the output directory itself.
    const std::string second = WritePatchFile("p2.upd", 4311, 4312);
    // Input and output are the same, so the copying step is skipped and other.dat must survive
    // from the first run. The base 4311 matches only because that run replaced scan.dat.
    EXPECT_EQ(m_Apply(second.c_str(), m_Dir.Path("out").c_str(), m_Dir.Path("out").c_str(), 0), PATCHWELL_OK);
    EXPECT_EQ(Contents("out/scan.dat"), ScanDat(4312));
    EXPECT_EQ(Contents("out/other.dat"), "not patched");
    m_Close();
    // Each temporary file must have been renamed to its target, so no name with ".pw" may be left.
    for (const auto& entry : fs::directory_iterator(m_Dir.Path("out")))
        EXPECT_EQ(entry.path().filename().string().find(".pw"), std::string::npos) << entry.path();
}

TEST_F(PatchApplyTest, APatchForAnotherBaseOrOfNoUseChangesNothing) {
    ASSERT_NE(m_Open(0), 0);
    // Made for 4309 while the input holds 4310.
    const std::string other = WritePatchFile("other.upd", 4309, 4311);
    EXPECT_EQ(m_Apply(other.c_str(), m_Dir.Path("in").c_str(), m_Dir.Path("out").c_str(), 0),
              PATCHWELL_OTHER_BASE);
    // Still empty, because the base is compared before the first file is copied.
    EXPECT_TRUE(fs::is_empty(m_Dir.Path("out")));
    // 25 bytes with the right magic, so size and magic pass; the last four, "else", are then read
    // as the CRC.
    Write("junk.upd", "TXPATCH1 but nothing else");
    EXPECT_EQ(m_Apply(m_Dir.Path("junk.upd").c_str(), m_Dir.Path("in").c_str(), m_Dir.Path("out").c_str(), 0),
              PATCHWELL_MALFORMED);
    EXPECT_EQ(
        m_Apply(m_Dir.Path("missing.upd").c_str(), m_Dir.Path("in").c_str(), m_Dir.Path("out").c_str(), 0),
        PATCHWELL_NO_PATCH);
    const std::string good = WritePatchFile("good.upd", 4310, 4311);
    // The patch itself is good here; without scan.dat there is no version to compare.
    fs::remove(m_Dir.Path("in/scan.dat"));
    EXPECT_EQ(m_Apply(good.c_str(), m_Dir.Path("in").c_str(), m_Dir.Path("out").c_str(), 0),
              PATCHWELL_OTHER_BASE);
    EXPECT_EQ(m_Apply(nullptr, m_Dir.Path("in").c_str(), m_Dir.Path("out").c_str(), 0), PATCHWELL_ARGUMENT);
    // Covers all the refusals above: none of them wrote a file.
    EXPECT_TRUE(fs::is_empty(m_Dir.Path("out")));
    m_Close();
    // With scan.dat back, the closed library is the only thing left to refuse the call.
    Write("in/scan.dat", ScanDat(4310));
    EXPECT_EQ(m_Apply(good.c_str(), m_Dir.Path("in").c_str(), m_Dir.Path("out").c_str(), 0),
              PATCHWELL_NOT_OPEN);
}

} // namespace

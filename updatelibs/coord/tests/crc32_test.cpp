// CRC-32 of buffers and of files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "updatelibs/coord/CVH_UT_Crc32.h"
#include "testsupport/temp_dir.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"

namespace {

struct CrcCase {
    const char* text;
    DWORD dwStart;
    DWORD dwInvert; // 0xFFFFFFFF for the inverted form of zip, 0 for the plain fold
    DWORD dwExpected;
};

class Crc32UpdateTest : public ::testing::TestWithParam<CrcCase> {};

// Update neither presets nor inverts, so the caller supplies both. For the zip form the start
// value is 0xFFFFFFFF and the result is XORed with 0xFFFFFFFF. The length comes from strlen, so a
// case cannot contain zero bytes.
TEST_P(Crc32UpdateTest, FoldsTheBytes) {
    const CrcCase& c = GetParam();
    DWORD dwCrc =
        CVH_UT_Crc32::Update(c.dwStart, c.text, static_cast<DWORD>(std::strlen(c.text))) ^ c.dwInvert;
    EXPECT_EQ(dwCrc, c.dwExpected) << c.text;
}

// An empty text must give back the start value unchanged, as 0x12345678 shows.
INSTANTIATE_TEST_SUITE_P(
    Known, Crc32UpdateTest,
    ::testing::Values(CrcCase{"abc", 0, 0, 0xCA6598D0u}, CrcCase{"", 0, 0, 0},
                      CrcCase{"", 0x12345678u, 0, 0x12345678u},
                      // With the start value and final inversion of zip the fold gives the well-known checks.
                      CrcCase{"123456789", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xCBF43926u},
                      CrcCase{"a", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xE8B7BE43u},
                      CrcCase{"The quick brown fox jumps over the lazy dog", 0xFFFFFFFFu, 0xFFFFFFFFu,
                              0x414FA339u}));

TEST(Crc32PiecesTest, FoldsInPiecesAsAWhole) {
    const char* text = "The quick brown fox jumps over the lazy dog";
    DWORD dwWhole = CVH_UT_Crc32::Update(7, text, 43);
    // The result of the first 10 bytes is the start value for the other 33, together the 43 of the
    // whole. This works only because Update applies no final inversion.
    DWORD dwPieces = CVH_UT_Crc32::Update(CVH_UT_Crc32::Update(7, text, 10), text + 10, 33);
    EXPECT_EQ(dwPieces, dwWhole);
}

// Counts the folds and answers its own value, to show that the file goes through the object.
class CountingCrc : public CVH_UT_Crc32 {
  public:
    DWORD UpdateCrc(const void* pData, DWORD dwLength, DWORD dwStart) override {
        ++m_nCalls;
        m_dwBytes += dwLength;
        return CVH_UT_Crc32::UpdateCrc(pData, dwLength, dwStart);
    }
    // The counters add up over the calls of one test; each test starts with a new object and so at
    // zero.
    int m_nCalls = 0;
    DWORD m_dwBytes = 0;
};

class Crc32FileTest : public ::testing::Test {
  protected:
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    // Writing to an existing name replaces its content.
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = m_dir.Path(name);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    testsupport::TempDir m_dir;
    CountingCrc m_crc;
};

TEST_F(Crc32FileTest, ComputesTheWholeFileThroughTheObject) {
    std::string bytes(300000, '\0');
    // The product alone repeats every 256 bytes. The shifted index adds one every 512 bytes, so
    // neighbouring blocks differ and a block read twice or out of order would show in the result.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    std::string path = Write("big.dat", bytes);
    DWORD dwResult = 0;
    ASSERT_EQ(CVH_UT_Crc32::ComputeFile(&m_crc, path.c_str(), &dwResult, 0), 0u);
    EXPECT_EQ(dwResult, CVH_UT_Crc32::Update(0, bytes.data(), static_cast<DWORD>(bytes.size())));
    // The number of pieces is left open here, but their lengths must add up to the file's size.
    EXPECT_GE(m_crc.m_nCalls, 1);
    EXPECT_EQ(m_crc.m_dwBytes, bytes.size());

    std::string small = Write("abc.dat", "abc");
    ASSERT_EQ(CVH_UT_Crc32::ComputeFile(&m_crc, small.c_str(), &dwResult, 0), 0u);
    EXPECT_EQ(dwResult, 0xCA6598D0u);
}

TEST_F(Crc32FileTest, FoldsALargeFileMappedWholeInOneGo) {
    // The 17 extra bytes make 9437201, so the size is no multiple of a page and the last page is
    // only partly filled.
    std::string bytes(9 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string path = Write("large.dat", bytes);
    DWORD dwResult = 0;
    // The nonzero start value shows that ComputeFile hands it on to the fold.
    ASSERT_EQ(CVH_UT_Crc32::ComputeFile(&m_crc, path.c_str(), &dwResult, 0x1234u), 0u);
    EXPECT_EQ(dwResult, CVH_UT_Crc32::Update(0x1234u, bytes.data(), static_cast<DWORD>(bytes.size())));
    EXPECT_EQ(m_crc.m_nCalls, 1);
    EXPECT_EQ(m_crc.m_dwBytes, bytes.size());
}

TEST_F(Crc32FileTest, TakesBackslashPaths) {
    std::string path = Write("abc.dat", "abc");
    std::replace(path.begin(), path.end(), '/', '\\');
    DWORD dwResult = 0;
    ASSERT_EQ(CVH_UT_Crc32::ComputeFile(&m_crc, path.c_str(), &dwResult, 0), 0u);
    EXPECT_EQ(dwResult, 0xCA6598D0u);
}

TEST_F(Crc32FileTest, ChangedFileNoLongerMatchesItsRecordedCrc) {
    std::string path = Write("pkg.dat", "signature data version 4321");
    DWORD dwRecorded = 0;
    ASSERT_EQ(CVH_UT_Crc32::ComputeFile(&m_crc, path.c_str(), &dwRecorded, 0), 0u);
    // Same length and only the last digit changed, so nothing but the content can reveal the
    // difference.
    Write("pkg.dat", "signature data version 4322");
    DWORD dwNow = 0;
    ASSERT_EQ(CVH_UT_Crc32::ComputeFile(&m_crc, path.c_str(), &dwNow, 0), 0u);
    EXPECT_NE(dwNow, dwRecorded);
}

TEST_F(Crc32FileTest, FailuresGiveTheSystemErrorAndLeaveTheResult) {
    std::string empty = Write("empty.dat", "");
    // One preset value goes through all four failures and is compared at the end, so a write by
    // any of them would show.
    DWORD dwResult = 0xABCDEFu;
    // A file of zero length cannot be mapped, so it is an error here, whereas Update accepts zero
    // bytes.
    EXPECT_EQ(CVH_UT_Crc32::ComputeFile(&m_crc, empty.c_str(), &dwResult, 0),
              static_cast<DWORD>(ERROR_FILE_INVALID));
    EXPECT_EQ(CVH_UT_Crc32::ComputeFile(&m_crc, m_dir.Path("missing.dat").c_str(), &dwResult, 0),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Opened without sharing: a file another holds open cannot be checked meanwhile.
    std::string held = Write("held.dat", "abc");
    // This handle lets others read. The check is still refused, because its own open does not
    // allow the read access already granted here.
    HANDLE hHeld = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CVH_UT_Crc32::ComputeFile(&m_crc, held.c_str(), &dwResult, 0),
              static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(hHeld);
    EXPECT_EQ(CVH_UT_Crc32::ComputeFile(&m_crc, nullptr, &dwResult, 0),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(dwResult, 0xABCDEFu);
    // Each failure must come before any byte reaches the object.
    EXPECT_EQ(m_crc.m_nCalls, 0);
}

} // namespace

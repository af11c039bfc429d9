// The download helper: fetching package files through the download function, the newest
// incremental version among them, and the value that scan.dat carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "updatelibs/coord/CVH_UT_DownloadHelper.h"
#include "base/diag/CVH_UT_Exception.h"
#include "testsupport/temp_dir.h"

namespace {

// The download function's double: records its calls and answers what the test sets.
struct DownloadCall {
    std::string name;
    std::string directory;
};
// Kept at file scope because DownloadDouble is a plain function and cannot reach the fixture;
// SetUp empties it so that no test counts the calls of an earlier one.
std::vector<DownloadCall> g_calls;
// What DownloadDouble returns: 0 lets FetchFile succeed, while 17 and 5 serve below as failures.
int g_nAnswer = 0;

int DownloadDouble(const char* pszFileName, const char* pszTargetDirectory) {
    g_calls.push_back({pszFileName, pszTargetDirectory});
    return g_nAnswer;
}

std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

class DownloadHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls.clear();
        g_nAnswer = 0;
        // The package directory is given without a trailing separator and the work directory with
        // one; the fetch test expects that separator to be gone from the directory handed to the
        // download function.
        m_helper.SetDirectories(CVH_UT_String(m_dir.Path("pkg").c_str()),
                                CVH_UT_String((m_dir.Path("work") + "/").c_str()));
        // Only this directory has to exist, since WriteScanDat puts a real file there; the double
        // writes nothing into the work directory.
        std::filesystem::create_directory(m_dir.Path("pkg"));
    }

    // The path FetchFile gives, or "" when it failed.
    std::string Fetch(const char* pszName) {
        char szPath[DOWNLOADHELPER_PATH_SIZE] = "untouched";
        return m_helper.FetchFile(pszName, szPath) == 0 ? std::string(szPath) : std::string();
    }

    std::string Version() {
        // The preset shows whether GetResultVersion wrote: an answer of "none" means that it left
        // the output alone.
        CVH_UT_String strVersion("none");
        m_helper.GetResultVersion(&strVersion);
        return strVersion.GetNative();
    }

    // Each call replaces scan.dat whole, and the temporary stream is closed at the end of the
    // statement, so the helper reads finished bytes.
    void WriteScanDat(const std::string& bytes) {
        std::ofstream(m_dir.Path("pkg/scan.dat"), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    testsupport::TempDir m_dir;
    CVH_UT_DownloadHelper m_helper{&DownloadDouble};
};

TEST(DownloadHelperConstructionTest, NullDownloadFunctionThrows) {
    try {
        CVH_UT_DownloadHelper helper(nullptr);
        FAIL() << "no exception";
    } catch (const CVH_UT_Exception& e) {
        EXPECT_EQ(e.GetStatus(), 0x3315u);
    }
}

TEST_F(DownloadHelperTest, FetchesUnderTheLowerCaseNameIntoTheWorkDirectory) {
    // The answer has backslashes throughout, the temporary directory's part included, and the file
    // name in lower case.
    EXPECT_EQ(Fetch("PKGW0034.UPD"), Backslashed(m_dir.Path("work/pkgw0034.upd")));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].name, "pkgw0034.upd");
    EXPECT_EQ(g_calls[0].directory, Backslashed(m_dir.Path("work")));
}

// The reached version is that of the last patch applied, never of one only fetched.
TEST_F(DownloadHelperTest, TheReachedVersionIsThatOfTheLastPatchApplied) {
    ASSERT_NE(Fetch("PKGW0034.UPD"), "");
    EXPECT_EQ(Version(), "none") << "fetched, not applied";
    m_helper.OnPatchApplied("PKGW0034.UPD");
    EXPECT_EQ(Version(), "0034");
    m_helper.OnPatchApplied("pkgw0101.Upd");
    EXPECT_EQ(Version(), "0101");
    m_helper.OnPatchApplied("PKGW0035.upd");
    EXPECT_EQ(Version(), "0035") << "the last applied, not the greatest";
}

TEST_F(DownloadHelperTest, APatchOfAnotherNameLeavesNoVersion) {
    // Each name misses the accepted shape in one way: three digits, another prefix, five digits, a
    // longer extension, no dot.
    for (const char* pszName :
         {"PKGW034.UPD", "dat-4321.zip", "PKGW00340.UPD", "PKGW0034.UPDX", "PKGW0034UPD"}) {
        // A matching patch goes first on every round, so the test proves that the odd name clears
        // a version already held, not merely that it sets none.
        m_helper.OnPatchApplied("PKGW0034.UPD");
        m_helper.OnPatchApplied(pszName);
        EXPECT_EQ(Version(), "none") << pszName;
    }
}

TEST_F(DownloadHelperTest, AFetchedFileIsJudgedWithItsSignatureFetchedByName) {
    const std::string path = Fetch("DELTA.INI");
    ASSERT_NE(path, "");
    char szPath[DOWNLOADHELPER_PATH_SIZE] = {};
    // The extra byte takes the terminating zero along.
    std::memcpy(szPath, path.c_str(), path.size() + 1);
    EXPECT_EQ(m_helper.VerifyFetchedFile("DELTA.INI", szPath), 1) << "no check: refused";
    std::string judged;
    m_helper.SetFileCheck([&judged](const std::string& strPath) {
        judged = strPath;
        return true;
    });
    // Drops the calls made so far, so that the count below covers the signature alone.
    g_calls.clear();
    EXPECT_EQ(m_helper.VerifyFetchedFile("DELTA.INI", szPath), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].name, "delta.ini.sig");
    // The check is given the path with forward slashes although szPath holds backslashes.
    EXPECT_EQ(judged, m_dir.Path("work/delta.ini"));
    m_helper.SetFileCheck([](const std::string&) { return false; });
    EXPECT_EQ(m_helper.VerifyFetchedFile("DELTA.INI", szPath), 1);
    // The check accepts now, so the refusal below can only come from the signature's failed fetch.
    m_helper.SetFileCheck([](const std::string&) { return true; });
    g_nAnswer = 5; // the signature cannot be fetched
    EXPECT_EQ(m_helper.VerifyFetchedFile("DELTA.INI", szPath), 1);
}

TEST_F(DownloadHelperTest, FailedDownloadAnswersOneAndLeavesBufferAndVersion) {
    g_nAnswer = 17;
    char szPath[DOWNLOADHELPER_PATH_SIZE] = "untouched";
    // The double's 17 comes back as 1: FetchFile gives its own failure value, not that of the
    // download function.
    EXPECT_EQ(m_helper.FetchFile("PKGW0034.UPD", szPath), 1);
    EXPECT_STREQ(szPath, "untouched");
    EXPECT_EQ(Version(), "none");
}

TEST_F(DownloadHelperTest, PathThatDoesNotFitTheBufferIsNotFetched) {
    std::string name(300, 'x');
    char szPath[DOWNLOADHELPER_PATH_SIZE] = "untouched";
    EXPECT_EQ(m_helper.FetchFile(name.c_str(), szPath), 1);
    EXPECT_STREQ(szPath, "untouched");
    // The length is judged before the download, so no file is fetched whose path could not be
    // handed back.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(DownloadHelperTest, ScanDatValueIsTheNumberAtOffset69) {
    EXPECT_EQ(m_helper.GetScanDatValue(), 0u); // missing
    // The number takes four bytes from offset 69, so 73 bytes are needed and 72 are one short.
    std::string bytes(72, 'x');
    WriteScanDat(bytes);
    EXPECT_EQ(m_helper.GetScanDatValue(), 0u); // short
    bytes.resize(80, 'y');
    // Stored lowest byte first, 21 10 00 84 reads as 0x84001021. The explicit length matters
    // because the third byte is zero and would end a string copy.
    std::memcpy(bytes.data() + 69, "\x21\x10\x00\x84", 4);
    WriteScanDat(bytes);
    EXPECT_EQ(m_helper.GetScanDatValue(), 0x84001021u);
    // 69 + 4 = 73: the number's last byte is now the last of the file.
    bytes.resize(73);
    WriteScanDat(bytes);
    EXPECT_EQ(m_helper.GetScanDatValue(), 0x84001021u); // exactly long enough
}

TEST_F(DownloadHelperTest, UpdateCrcIsTheCrc) {
    EXPECT_EQ(m_helper.UpdateCrc("abc", 3, 0), 0xCA6598D0u);
}

} // namespace

// The installation copies into the engine directory and the package directory's cleanup, on real
// files: which files a kind installs, every target whole after a failed copy, read-only targets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "autoupdate/Include/CVH_AU_InstallCopy.h"
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class InstallCopyTest : public ::testing::Test {
  protected:
    InstallCopyTest() {
        fs::create_directories(m_Dir.Path("src"));
        fs::create_directories(m_Dir.Path("engine"));
        m_strSource = CVH_UT_String((m_Dir.Path("src") + "/").c_str());
        m_strTarget = CVH_UT_String((m_Dir.Path("engine") + "/").c_str());
    }
    static void Write(const std::string& strPath, const std::string& strText) {
        std::ofstream(strPath, std::ios::binary) << strText;
    }
    static std::string Read(const std::string& strPath) {
        std::ifstream in(strPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<std::string> Names(const std::string& strDirectory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(strDirectory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    STATUS Install(WORD wKind, const char* pszFiles) {
        CVH_UT_String strFiles(pszFiles);
        CVH_AU_InstallRequest request;
        request.wKind = wKind;
        request.pstrSource = &m_strSource;
        request.pstrTarget = &m_strTarget;
        request.pstrFiles = &strFiles;
        return AU_InstallFiles(nullptr, request);
    }

    testsupport::TempDir m_Dir;
    CVH_UT_String m_strSource, m_strTarget;
};

TEST_F(InstallCopyTest, EachKindInstallsItsFiles) {
    struct Case {
        WORD wKind;
        const char* pszFiles;
        std::vector<std::string> installed;
    };
    const Case cases[] = {
        {AU_KIND_SIGNATURES, "a.dat/b.dll/readme.txt/", {"a.dat"}},
        {AU_KIND_ENGINE, "a.dat/b.dll/readme.txt/", {"a.dat", "b.dll"}},
        {AU_KIND_SIGNATURES, "A.DAT/", {"A.DAT"}},
        {AU_KIND_SIGNATURES, "a.dat", {}}, // not followed by "/"
        {AU_KIND_ENGINE, "noext/b.dll/", {"b.dll"}},
        // This platform's libraries are engine files as well.
        {AU_KIND_ENGINE, "txscan32.so/a.dat/", {"a.dat", "txscan32.so"}},
        {AU_KIND_SIGNATURES, "txscan32.so/a.dat/", {"a.dat"}},
    };
    for (const char* pszName : {"a.dat", "A.DAT", "b.dll", "readme.txt", "noext", "txscan32.so"})
        Write(m_Dir.Path("src/") + pszName, std::string("new ") + pszName);
    for (const Case& rCase : cases) {
        SCOPED_TRACE(rCase.pszFiles);
        fs::remove_all(m_Dir.Path("engine"));
        fs::create_directories(m_Dir.Path("engine"));
        EXPECT_EQ(NOERROR, Install(rCase.wKind, rCase.pszFiles));
        EXPECT_EQ(rCase.installed, Names(m_Dir.Path("engine")));
        for (const std::string& rName : rCase.installed)
            EXPECT_EQ("new " + rName, Read(m_Dir.Path("engine/") + rName));
    }
}

TEST_F(InstallCopyTest, ReadOnlyTargetIsReplaced) {
    Write(m_Dir.Path("src/names.dat"), "new");
    Write(m_Dir.Path("engine/names.dat"), "old");
    ASSERT_EQ(0, ::chmod(m_Dir.Path("engine/names.dat").c_str(), 0444));
    EXPECT_EQ(NOERROR, Install(AU_KIND_SIGNATURES, "names.dat/"));
    EXPECT_EQ("new", Read(m_Dir.Path("engine/names.dat")));
}

// The new file is written beside the old one and renamed over it: a scanner that still has the old
// file open reads it whole, never a mix of both.
TEST_F(InstallCopyTest, AnOpenOldFileStaysWholeWhileItIsReplaced) {
    const std::string strOld(100000, 'o'), strNew(150000, 'n');
    Write(m_Dir.Path("engine/names.dat"), strOld);
    Write(m_Dir.Path("src/names.dat"), strNew);
    std::ifstream held(m_Dir.Path("engine/names.dat"), std::ios::binary);
    struct stat before {};
    ASSERT_EQ(0, ::stat(m_Dir.Path("engine/names.dat").c_str(), &before));
    EXPECT_EQ(NOERROR, Install(AU_KIND_SIGNATURES, "names.dat/"));
    std::stringstream text;
    text << held.rdbuf();
    EXPECT_TRUE(text.str() == strOld) << "the open file changed under its reader";
    EXPECT_TRUE(Read(m_Dir.Path("engine/names.dat")) == strNew);
    struct stat after {};
    ASSERT_EQ(0, ::stat(m_Dir.Path("engine/names.dat").c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ((std::vector<std::string>{"names.dat"}), Names(m_Dir.Path("engine")));
}

// A file that cannot be copied ends the installation; the files before it stay installed, the
// failed one keeps its old, whole content and no temporary file is left.
TEST_F(InstallCopyTest, FailedCopyLeavesEveryFileWhole) {
    Write(m_Dir.Path("src/a.dat"), "new a");
    fs::create_directories(m_Dir.Path("src/b.dat")); // cannot be read as a file
    Write(m_Dir.Path("src/c.dat"), "new c");
    Write(m_Dir.Path("engine/b.dat"), "old b");
    EXPECT_EQ(0x378B, Install(AU_KIND_SIGNATURES, "a.dat/b.dat/c.dat/"));
    EXPECT_EQ("new a", Read(m_Dir.Path("engine/a.dat")));
    EXPECT_EQ("old b", Read(m_Dir.Path("engine/b.dat")));
    EXPECT_EQ((std::vector<std::string>{"a.dat", "b.dat"}), Names(m_Dir.Path("engine")));
    EXPECT_EQ(0x378B, Install(AU_KIND_SIGNATURES, "missing.dat/"));
}

TEST_F(InstallCopyTest, CleanupRemovesOnlyPackageFiles) {
    for (const char* pszName : {"DELTA.INI", "dat-4321.zip", "dat-4321.zip.sig", "dat-4321.zip.MAC",
                                "names.dat", "languages", "readme", "notes.doc", "rules.cf", "x.template"})
        Write(m_Dir.Path("src/") + pszName, "x");
    fs::create_directories(m_Dir.Path("src/sub.dat"));
    // Without the trailing separator too.
    AU_CleanPackageDirectory(CVH_UT_String(m_Dir.Path("src").c_str()));
    EXPECT_EQ((std::vector<std::string>{"notes.doc", "readme", "sub.dat"}), Names(m_Dir.Path("src")));
    AU_CleanPackageDirectory(CVH_UT_String(m_Dir.Path("no-such").c_str())); // nothing to do
}

} // namespace

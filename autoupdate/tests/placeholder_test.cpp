// The version rule of package names, the quoting of the placeholder selection, and placeholder
// documents stored and extracted on a real update database.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "autoupdate/Include/CVH_AU_PackageStore.h"
#include "autoupdate/Include/CVH_AU_Placeholder.h"
#include "notesrt/idtable.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

// Checks the text helpers for placeholders first, then stores package files in an update database
// and gets them back by extraction and by search. The store tests share one route: Write puts a
// package and its signature or seal into the "in" directory, Store turns them into a document,
// Documents lists the note ids, and extraction writes into "out", where Read compares the bytes.
// The database is created and opened anew for each test, so the ids and document counts start from
// nothing.
std::string Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

// The version is the four digits directly before the dot: "eaix4321.tar" gives 4321, while
// "dat-431.zip" has "-431" there and gives nothing. In "a.4310.x.zip" neither the first nor the
// last dot follows four digits, and the middle one is not tried. "x4310." shows that nothing need
// follow the dot.
TEST(Placeholder, VersionFromFileName) {
    const struct {
        const char* pszName;
        const char* pszVersion;
    } cases[] = {
        {"dat-4310.zip", "4310"}, {"eaix4321.tar", "4321"}, {"1234.zip", "1234"}, {"dat-431.zip", ""},
        {"datfile", ""},          {"dat-43a0.zip", ""},     {"a.4310.x.zip", ""}, {"x4310.", "4310"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Native(AU_VersionFromFileName(CVH_UT_String(c.pszName))), c.pszVersion) << c.pszName;
}

TEST(Placeholder, FormulaQuotesEveryValue) {
    // The raw strings need the delimiter x because the formula itself contains a parenthesis
    // followed by a quote, which would end a plain raw string.
    EXPECT_EQ(
        Native(AU_PlaceholderFormula(CVH_UT_String("1"), CVH_UT_String("4310"), CVH_UT_String("D"))),
        R"x(SELECT (Form = "(FilePlaceholder)" & AU_Platform = "1" & AU_Version = "4310" & AU_DatOrEngine = "D"))x");
    EXPECT_EQ(
        Native(AU_PlaceholderFormula(CVH_UT_String("1"), CVH_UT_String("4\"|\\"), CVH_UT_String("E"))),
        R"x(SELECT (Form = "(FilePlaceholder)" & AU_Platform = "1" & AU_Version = "4\"|\\" & AU_DatOrEngine = "E"))x");
}

// Store and extract on a real update database.
class PlaceholderStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("update.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("update.nsf", &m_hDb), NOERROR);
        std::filesystem::create_directories(m_Dir.Path("in"));
        std::filesystem::create_directories(m_Dir.Path("out"));
    }
    void TearDown() override { NSFDbClose(m_hDb); }
    // The temporary stream is closed at the end of the statement, so the contents are on disk
    // before the next call reads them. An existing file is overwritten.
    void Write(const std::string& name, const std::string& contents) {
        std::ofstream(m_Dir.Path("in/" + name), std::ios::binary) << contents;
    }
    // A file that cannot be opened reads as an empty string, so comparing with a non-empty text
    // also proves that the file exists.
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The zero-filled start time asks for documents without a recent lower limit. Ids marked as
    // deleted are skipped, since the table can still list a document that was replaced. An error
    // gives an empty list, which the callers notice by their size check or by at(0). The table
    // belongs to the caller and is destroyed here.
    std::vector<NOTEID> Documents() {
        std::vector<NOTEID> ids;
        TIMEDATE since{}, until{};
        DHANDLE hTable = NULLHANDLE;
        if (NSFDbGetModifiedNoteTable(m_hDb, NOTE_CLASS_DOCUMENT, since, &until, &hTable) != NOERROR)
            return ids;
        DWORD dwId = 0;
        for (BOOL bFirst = TRUE; IDScan(hTable, bFirst, &dwId); bFirst = FALSE)
            if ((dwId & RRV_DELETED) == 0)
                ids.push_back(dwId);
        IDDestroyTable(hTable);
        return ids;
    }
    STATUS Store(WORD wKind, WORD wPlatform, const std::string& name) {
        return AU_StorePlaceholder(m_hDb, wKind, wPlatform, CVH_UT_String((m_Dir.Path("in") + "/").c_str()),
                                   CVH_UT_String(name.c_str()), CVH_UT_String());
    }

    testsupport::TempInstance m_Instance;
    testsupport::TempDir m_Dir{"au-placeholder"};
    DBHANDLE m_hDb = NULLHANDLE;
};

TEST_F(PlaceholderStoreTest, AStoredPackageExtractsUnderItsStandardNameWithItsSignature) {
    // 100,004 bytes, more than a 16-bit length can hold, so a package cut short in storing or
    // extracting would fail the comparison below.
    Write("dat-4310.zip", std::string("PK\x03\x04", 4) + std::string(100000, 'z'));
    Write("dat-4310.zip.sig", "signature");
    ASSERT_EQ(Store(1, 1, "dat-4310.zip"), NOERROR);
    ASSERT_EQ(Store(1, 1, "dat-4310.zip"), NOERROR);
    const std::vector<NOTEID> ids = Documents();
    ASSERT_EQ(ids.size(), 1u) << "storing twice leaves one document";
    // A file standing at the target is replaced; the directory may lack its separator.
    std::ofstream(m_Dir.Path("out/dat-4310.zip")) << "old";
    CVH_UT_String strName;
    ASSERT_EQ(AU_ExtractPlaceholder(m_hDb, ids[0], 1, 1, CVH_UT_String(m_Dir.Path("out").c_str()), &strName),
              NOERROR);
    EXPECT_EQ(Native(strName), "dat-4310.zip");
    EXPECT_EQ(Read(m_Dir.Path("out/dat-4310.zip")), Read(m_Dir.Path("in/dat-4310.zip")));
    EXPECT_EQ(Read(m_Dir.Path("out/dat-4310.zip.sig")), "signature");
}

// A package the task built keeps its seal as the second attachment, which comes back as the seal.
TEST_F(PlaceholderStoreTest, ASelfBuiltPackageKeepsItsSealInPlaceOfASignature) {
    Write("dat-4312.zip", std::string("PK\x03\x04", 4) + "patched");
    // Only the seal lies beside the package at this point, so it is what gets stored as the second
    // attachment.
    Write("dat-4312.zip.mac", "seal");
    ASSERT_EQ(Store(1, 1, "dat-4312.zip"), NOERROR);
    std::ofstream(m_Dir.Path("out/dat-4312.zip.sig")) << "stale signature";
    CVH_UT_String strName;
    ASSERT_EQ(AU_ExtractPlaceholder(m_hDb, Documents().at(0), 1, 1, CVH_UT_String(m_Dir.Path("out").c_str()),
                                    &strName),
              NOERROR);
    EXPECT_EQ(Read(m_Dir.Path("out/dat-4312.zip.mac")), "seal");
    EXPECT_FALSE(std::filesystem::exists(m_Dir.Path("out/dat-4312.zip.sig")))
        << "no stale signature beside it";
    // With both beside it, the signature is kept.
    Write("dat-4312.zip.sig", "signature");
    // Storing the same version again replaces the document, so at(0) below is the one with the
    // signature. The extraction must also remove the seal that the first extraction left in "out".
    ASSERT_EQ(Store(1, 1, "dat-4312.zip"), NOERROR);
    ASSERT_EQ(AU_ExtractPlaceholder(m_hDb, Documents().at(0), 1, 1, CVH_UT_String(m_Dir.Path("out").c_str()),
                                    &strName),
              NOERROR);
    EXPECT_EQ(Read(m_Dir.Path("out/dat-4312.zip.sig")), "signature");
    EXPECT_FALSE(std::filesystem::exists(m_Dir.Path("out/dat-4312.zip.mac")));
}

TEST_F(PlaceholderStoreTest, StandardNamesAndADocumentWithoutVersion) {
    // The prefix follows kind and platform: kind 1 gives "dat-", kind 2 gives "eaix" on platform 3
    // and "eng-" on platform 1.
    const struct {
        WORD wKind, wPlatform;
        const char* pszStored;
        const char* pszExtracted;
    } cases[] = {{2, 3, "eaix4321.tar", "eaix4321.tar"},
                 {2, 1, "eng-4321.zip", "eng-4321.zip"},
                 {1, 2, "dat-4322.tar", "dat-4322.tar"}};
    for (const auto& c : cases) {
        Write(c.pszStored, c.pszStored);
        Write(std::string(c.pszStored) + ".sig", "sig");
        ASSERT_EQ(Store(c.wKind, c.wPlatform, c.pszStored), NOERROR);
    }
    Write("datfile", "x");
    Write("datfile.sig", "sig");
    ASSERT_EQ(Store(1, 1, "datfile"), NOERROR);
    const std::vector<NOTEID> ids = Documents();
    ASSERT_EQ(ids.size(), 4u);
    // The ids are matched to the rows by position, so this relies on the scan returning the
    // documents in the order they were stored.
    for (size_t i = 0; i < std::size(cases); ++i) {
        CVH_UT_String strName;
        EXPECT_EQ(AU_ExtractPlaceholder(m_hDb, ids[i], cases[i].wKind, cases[i].wPlatform,
                                        CVH_UT_String(m_Dir.Path("out").c_str()), &strName),
                  NOERROR);
        EXPECT_EQ(Native(strName), cases[i].pszExtracted);
    }
    // Storing accepts a name without a version, but no standard name can be formed from it, so the
    // extraction is what fails. The string starts as "x" to show that a failure clears it.
    CVH_UT_String strName("x");
    EXPECT_EQ(AU_ExtractPlaceholder(m_hDb, ids[3], 1, 1, CVH_UT_String(m_Dir.Path("out").c_str()), &strName),
              VHERR_AU_PLACEHOLDER_NOT_EXTRACTED);
    EXPECT_TRUE(strName.IsEmpty());
    EXPECT_EQ(AU_ExtractPlaceholder(m_hDb, 0x7FFF0, 1, 1, CVH_UT_String(m_Dir.Path("out").c_str()), &strName),
              VHERR_AU_PLACEHOLDER_NOT_EXTRACTED);
}

} // namespace

namespace {

// The searches of stored packages: newest, of the current version, across platforms.
TEST_F(PlaceholderStoreTest, StoredPackageSearches) {
    // Starts at 1, so that the 0 expected after the search proves that a miss resets the id.
    NOTEID NoteID = 1;
    CVH_UT_String strVersion;
    EXPECT_EQ(0x3790,
              AU_FindStoredPackage(m_hDb, AU_SEARCH_NEWEST, 1, 1, CVH_UT_String(), &NoteID, &strVersion));
    EXPECT_EQ(0u, NoteID);

    // Six pairs of files are written but only five are stored; dat-4331.tar is kept back for the
    // end of the test.
    for (const char* pszName :
         {"dat-4310.zip", "dat-4321.zip", "eng-9999.zip", "dat-4330.tar", "dat-4331.tar", "eaix5000.tar"}) {
        Write(pszName, pszName);
        Write(std::string(pszName) + ".sig", "signature");
    }
    ASSERT_EQ(NOERROR, Store(1, 1, "dat-4310.zip"));
    ASSERT_EQ(NOERROR, Store(1, 1, "dat-4321.zip"));
    ASSERT_EQ(NOERROR, Store(2, 1, "eng-9999.zip"));
    ASSERT_EQ(NOERROR, Store(1, 3, "dat-4330.tar"));
    ASSERT_EQ(NOERROR, Store(2, 3, "eaix5000.tar"));
    const std::vector<NOTEID> ids = Documents();
    ASSERT_EQ(5u, ids.size());

    struct Case {
        WORD wMode, wKind, wPlatform;
        const char* pszCurrent;
        STATUS wResult;
        const char* pszVersion;
    };
    const Case cases[] = {
        {AU_SEARCH_NEWEST, 1, 1, "", NOERROR, "4321"}, // the engine package's 9999 is no signature package
        {AU_SEARCH_NEWEST, 2, 1, "", NOERROR, "9999"},
        {AU_SEARCH_CURRENT, 1, 1, "4310", NOERROR, "4310"},
        {AU_SEARCH_CURRENT, 1, 1, "4300", 0x3790, ""},
        {AU_SEARCH_NEWEST, 1, 2, "", NOERROR, "4330"}, // a signature package of platform 3 serves 2
        {AU_SEARCH_NEWEST, 2, 2, "", 0x3790, ""},      // an engine package only its own platform
        {AU_SEARCH_NEWEST, 2, 3, "", NOERROR, "5000"},
    };
    for (const Case& rCase : cases) {
        SCOPED_TRACE(std::to_string(rCase.wMode) + " " + std::to_string(rCase.wKind) + " " +
                     std::to_string(rCase.wPlatform) + " " + rCase.pszCurrent);
        CVH_UT_String strFound;
        EXPECT_EQ(rCase.wResult, AU_FindStoredPackage(m_hDb, rCase.wMode, rCase.wKind, rCase.wPlatform,
                                                      CVH_UT_String(rCase.pszCurrent), &NoteID, &strFound));
        EXPECT_EQ(rCase.pszVersion, Native(strFound));
    }

    // Of two packages of one version the later one is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The kept-back package takes over the name dat-4330.tar, so a second document with version
    // 4330 but other contents can be stored. The pause before it keeps the two storing times
    // apart.
    std::rename(m_Dir.Path("in/dat-4331.tar").c_str(), m_Dir.Path("in/dat-4330.tar").c_str());
    std::rename(m_Dir.Path("in/dat-4331.tar.sig").c_str(), m_Dir.Path("in/dat-4330.tar.sig").c_str());
    ASSERT_EQ(NOERROR, Store(1, 4, "dat-4330.tar"));
    // Platform 4 differs from the first package's platform 3, so nothing is replaced and the new
    // document is the one id not in the earlier list.
    NOTEID Later = 0;
    for (NOTEID id : Documents())
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            Later = id;
    ASSERT_NE(0u, Later);
    // The version argument may be null when only the id is wanted.
    EXPECT_EQ(NOERROR,
              AU_FindStoredPackage(m_hDb, AU_SEARCH_NEWEST, 1, 2, CVH_UT_String(), &NoteID, nullptr));
    EXPECT_EQ(Later, NoteID);
    // Platform 5 has no package of its own, so the search for the current version chooses between
    // those of platforms 3 and 4 and takes the later one too.
    EXPECT_EQ(NOERROR,
              AU_FindStoredPackage(m_hDb, AU_SEARCH_CURRENT, 1, 5, CVH_UT_String("4330"), &NoteID, nullptr));
    EXPECT_EQ(Later, NoteID);
}

} // namespace

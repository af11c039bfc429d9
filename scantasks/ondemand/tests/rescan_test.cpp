// What the rescans take: the on-access entries of this server as the manager takes them, a
// quarantine parent's key, and database paths as the manager's lookup by path takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "ConfigMgr/Include/CVH_CM_IncExcLists.h"
#include "scantasks/ondemand/CVH_OD_Rescan.h"
#include "base/store/CVH_UT_Note.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/temp_instance.h"

namespace {

// Checks what the rescans derive from configuration documents, parent ids and paths. The entry
// cases are saved as real documents with Add, opened again by note id and passed one after another
// to a single OD entries object, whose include and exclude lists are then compared in order. The
// key and path tests need no documents: they call one function each on a table of inputs. The
// server identity has to be loaded before the filter is set from it.
struct OADocument {
    const char* pszMailFlag; // OA_DefaultDocFlag, nullptr for none
    std::vector<const char*> includes;
    std::vector<const char*> excludes; // empty: no OA_DatabaseNamesToExclude at all
};

struct EntriesCase {
    // Becomes the end of the test's name, so it has to be unique and made of letters, digits or
    // underscores, as googletest requires.
    const char* pszName;
    std::vector<OADocument> documents;
    // The expected lists after all documents are added, with the server part up to '!' cut off.
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
};

class RescanEntriesTest : public ::testing::TestWithParam<EntriesCase> {
  protected:
    void SetUp() override {
        std::string error;
        // Written before m_Server is loaded, so that the identity is read with these names in
        // place.
        ASSERT_EQ(nsffixture::WriteFixtureFile(TALVEX_SOURCE_DIR "/data/fixtures/names.json", &error),
                  NOERROR)
            << error;
        ASSERT_EQ(NSFDbCreate("oa.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("oa.nsf", &m_hDb), NOERROR);
        ASSERT_EQ(m_Server.Load(), NOERROR);
    }
    void TearDown() override { NSFDbClose(m_hDb); }

    NOTEID Add(const OADocument& document) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(m_hDb, &hNote), NOERROR);
        NSFItemSetText(hNote, "Form", "OASConfig", MAXWORD);
        if (document.pszMailFlag != nullptr)
            NSFItemSetText(hNote, "OA_DefaultDocFlag", document.pszMailFlag, MAXWORD);
        const std::pair<const char*, const std::vector<const char*>*> lists[] = {
            {"OA_DatabaseNames", &document.includes}, {"OA_DatabaseNamesToExclude", &document.excludes}};
        // The item comes into being with its first value, so an empty list leaves the document
        // without the item, not with an empty one.
        for (const auto& [pszItem, pValues] : lists)
            for (const char* pszValue : *pValues)
                NSFItemAppendTextList(hNote, pszItem, pszValue, MAXWORD, TRUE);
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NOTEID id = 0;
        // Read after the update, because a new note gets its id when it is first saved.
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        return id;
    }

    static std::vector<std::string> Native(const std::vector<CVH_UT_String>& values) {
        std::vector<std::string> out;
        // The text is copied into a std::string at once, since value is gone at the end of each
        // pass.
        for (CVH_UT_String value : values)
            out.emplace_back(value.GetNative());
        return out;
    }

    testsupport::TempInstance m_Instance;
    DBHANDLE m_hDb = NULLHANDLE;
    CVH_CM_ServerIdentity m_Server;
};

TEST_P(RescanEntriesTest, TakesWhatTheManagerTakes) {
    const EntriesCase& c = GetParam();
    CVH_CM_IncExcFilter filter;
    filter.Set(m_Server, CVH_CM_IncExcFilter::DataDirectoryLower());
    // One object for all documents of a case: whether this server's own entries replace the
    // general ones depends on everything added so far.
    CVH_OD_OAEntries entries(filter);
    for (const OADocument& document : c.documents) {
        CVH_UT_Note note;
        ASSERT_EQ(note.Open(m_hDb, Add(document), 0), NOERROR);
        ASSERT_EQ(note.LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
        // The status must be NOERROR even when the exclude item is absent; the case with documents
        // a, b and c shows that later ones still count.
        EXPECT_EQ(entries.AddDocument(note), NOERROR) << "a document without exclusions ends nothing";
    }
    EXPECT_EQ(Native(entries.Includes()), c.includes);
    EXPECT_EQ(Native(entries.Excludes()), c.excludes);
}

// Entries read as server, '!', path, and an empty server part means all servers. Once an entry
// names this server, the general ones drop out of both lists: with Srv1![NOTESDATA]/mail/+
// present, ![NOTESDATA]/+ and the exclusion of mail/a.nsf go, and so does !other/+ from a later
// document. The server may be given as a common, abbreviated or full name, in either case, or as a
// group such as Talvex Servers. Entries for Srv2, or without a '!', are passed over. A document
// whose mail flag is "2" adds nothing, while "1" or no flag counts.
INSTANTIATE_TEST_SUITE_P(
    Documents, RescanEntriesTest,
    ::testing::Values(
        EntriesCase{"AllServersEntriesAlone",
                    {{nullptr, {"![NOTESDATA]/+"}, {"![NOTESDATA]/tmp/+"}}},
                    {"[NOTESDATA]/+"},
                    {"[NOTESDATA]/tmp/+"}},
        EntriesCase{
            "ThisServersEntriesOutrankAllServersOnes",
            {{nullptr, {"![NOTESDATA]/+"}, {"![NOTESDATA]/mail/a.nsf"}},
             {nullptr, {"Srv1![NOTESDATA]/mail/+"}, {}},
             {nullptr, {"!other/+", "CN=Srv1/O=Org1![NOTESDATA]/apps/+"}, {"Srv1![NOTESDATA]/apps/old"}}},
            {"[NOTESDATA]/mail/+", "[NOTESDATA]/apps/+"},
            {"[NOTESDATA]/apps/old"}},
        EntriesCase{"DocumentsAfterOneWithoutExclusionsCount",
                    {{nullptr, {"Srv1![NOTESDATA]/a/+"}, {}},
                     {nullptr, {"Srv1![NOTESDATA]/b/+"}, {}},
                     {nullptr, {"Srv1![NOTESDATA]/c/+"}, {"Srv1![NOTESDATA]/c/x.nsf"}}},
                    {"[NOTESDATA]/a/+", "[NOTESDATA]/b/+", "[NOTESDATA]/c/+"},
                    {"[NOTESDATA]/c/x.nsf"}},
        EntriesCase{"ServerNamesAndGroupsAsTheManagerReadsThem",
                    {{nullptr,
                      {"Talvex Servers![NOTESDATA]/g/+", "Namesakes![NOTESDATA]/n/+", "Srv2![NOTESDATA]/s2/+",
                       "Srv1/Org1![NOTESDATA]/abbr/+", "srv1![NOTESDATA]/case/+", "mail/", ""},
                      {}}},
                    {"[NOTESDATA]/g/+", "[NOTESDATA]/abbr/+", "[NOTESDATA]/case/+"},
                    {}},
        EntriesCase{"TheMailDocumentNamesNoDatabases",
                    {{"2", {"CN=Srv1/O=Org1"}, {}}, {"1", {"Srv1![NOTESDATA]/m/+"}, {}}},
                    {"[NOTESDATA]/m/+"},
                    {}}),
    [](const ::testing::TestParamInfo<EntriesCase>& info) { return std::string(info.param.pszName); });

// The key swaps the words within each pair, giving the order 1, 0, 3, 2, with eight lower-case hex
// digits for each. For words 1, 2, 3 and 0xF that is 00000002, 00000001, 0000000f, 00000003.
// Leading zeros have to stay, or the key would lose its fixed 32 characters.
TEST(RescanKeyTest, ParentKeyIsTheUnidInTheChildViewsLayout) {
    struct Case {
        DWORD words[4];
        const char* pszKey;
    };
    const Case cases[] = {
        {{0x11112222u, 0x3333A444u, 0x5555B666u, 0x77778888u}, "3333a44411112222777788885555b666"},
        {{0x1u, 0x2u, 0x3u, 0xFu}, "00000002000000010000000f00000003"},
        {{0, 0, 0, 0}, "00000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        UNID unid;
        std::memcpy(&unid, c.words, sizeof unid);
        CVH_UT_String key = OD_ParentKey(unid);
        EXPECT_STREQ(key.GetNative(), c.pszKey);
    }
}

// The data directory is matched without regard to case or slash direction, but the rest keeps its
// case: the upper-case directory followed by /Mail/A.nsf gives Mail/A.nsf. The match has to end at
// a separator, so a sibling directory whose name merely continues with an x comes back whole. A
// path that is already relative is returned unchanged.
TEST(RescanPathTest, DatabasePathsBecomeRelativeToTheDataDirectory) {
    testsupport::TempInstance instance;
    std::string strUpper = instance.dataDir();
    std::transform(strUpper.begin(), strUpper.end(), strUpper.begin(), ::toupper);
    std::string strBack = instance.dataDir() + "/mail/a.nsf";
    std::replace(strBack.begin(), strBack.end(), '/', '\\');
    const std::pair<std::string, std::string> cases[] = {
        {instance.dataDir() + "/mail/a.nsf", "mail/a.nsf"},
        {strBack, "mail/a.nsf"},
        {strUpper + "/Mail/A.nsf", "Mail/A.nsf"},
        {instance.dataDir() + "x/a.nsf", instance.dataDir() + "x/a.nsf"}, // only a sibling's prefix
        {"mail/a.nsf", "mail/a.nsf"},
    };
    for (const auto& [strIn, strOut] : cases)
        EXPECT_EQ(OD_DataRelativePath(strIn), strOut) << strIn;
}

} // namespace

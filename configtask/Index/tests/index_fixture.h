// A temporary instance for the configuration index: the message texts, the configuration databases
// named in notes.ini, databases and directories of the data directory that include entries name,
// builders of configuration documents, and reading a handed-out block back.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "notesrt/notesrt.h"
#include "winrt/kernel.h"
#include "ConfigMgr/Include/CVH_CM_Block.h"
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "configtask/Index/Include/CVH_CM_Scheduler.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/temp_instance.h"

namespace indextest {

// Records the schedule calls of the index.
class RecordingScheduler : public CVH_CM_Scheduler {
  public:
    // Stores the note id at the moment of the call, not the pointer, so the record stays usable
    // after the caller's note is gone. NOERROR lets the index go on as if the schedule had been
    // built.
    STATUS BuildSchedConfig(CVH_UT_Note* pNote, TIMEDATE) override {
        built.push_back(pNote->GetNoteID());
        return NOERROR;
    }
    void DeleteSchedConfig(NOTEID NoteID) override { deleted.push_back(NoteID); }
    std::vector<NOTEID> built, deleted;
};

using Texts = std::vector<std::string>;
// One document: text items, and text-list items.
struct Doc {
    // Name and value pairs, which Save writes in this order.
    std::vector<std::pair<std::string, std::string>> texts;
    // The default lets a document be written with text items alone, as the outer braces of many
    // tests do.
    std::vector<std::pair<std::string, Texts>> lists = {};
};

// Converts through a CVH_UT_String copy, whose GetNative gives the characters. A null pointer
// becomes an empty string, because std::string must not be built from null.
inline std::string Native(const CVH_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz != nullptr ? psz : "";
}

class IndexTest : public ::testing::Test {
  protected:
    // products: the bits of TALVEX_INSTALLED_PRODUCTS.
    void StartInstance(const char* pszProducts) {
        // The instance comes first: DataDir() reads from it, and the steps below need its
        // directory and its notes.ini values.
        m_pInstance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                                  {"TALVEX_DBDIRECTORY", "talvex"},
                                  {"TALVEX_VHX_CONFIGDB", "vhxconfig.nsf"},
                                  {"TALVEX_ZBX_CONFIGDB", "zbxconfig.nsf"},
                                  {"TALVEX_INSTALLED_PRODUCTS", pszProducts}});
        // IndexClientTest passes this same root to its child process, so a change here must be
        // made there too.
        WinRtSetRoot((DataDir() + "/.win").c_str());
        m_pMessages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_CM, TRUE, TRUE);
        ASSERT_EQ(m_pMessages->GetStatus(), MSGFILE_VALID);
        // The cache gets a bare pointer to the messages, so m_pMessages has to outlive it.
        m_pCache = std::make_unique<CVH_CM_LocalCache>(m_pMessages.get());
        // The places that include and exclude entries name must exist for the list check.
        for (const char* pszDir : {"mail", "mail/sub", "mail/archive.db", "apps", "apps/x", "other", "srv2"})
            mkdir((DataDir() + "/" + pszDir).c_str(), 0700);
        // These follow the directories because mail/a.nsf and the others lie inside them.
        for (const char* pszDb :
             {"docs.nsf", "excluded.nsf", "mail/a.nsf", "mail/b.nsf", "mail/private.nsf", "mail/sub/a.nsf"})
            EXPECT_EQ(NSFDbCreate(pszDb, DBCLASS_NOTEFILE, FALSE), NOERROR) << pszDb;
    }
    void TearDown() override {
        // The cache goes first, while the instance, the messages and the scheduler it was given
        // still exist. The test's own database handles are closed after it.
        m_pCache.reset();
        for (DBHANDLE hDb : m_OpenDbs)
            NSFDbClose(hDb);
    }

    const std::string& DataDir() const { return m_pInstance->dataDir(); }

    void WriteFixture(const char* pszFile) {
        std::string strError;
        // The JSON source is taken from the source tree, not from the temporary instance; strError
        // is shown if the writer fails.
        ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/" + pszFile,
                                               &strError),
                  NOERROR)
            << strError;
    }

    // The handle is noted in m_OpenDbs and closed by TearDown, so a test must not close it itself.
    DBHANDLE OpenDb(const std::string& strPath) {
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(strPath.c_str(), &hDb), NOERROR) << strPath;
        m_OpenDbs.push_back(hDb);
        return hDb;
    }
    // Creation gives no handle, so the database is opened through OpenDb, which also registers it
    // for TearDown.
    DBHANDLE CreateDb(const std::string& strPath) {
        EXPECT_EQ(NSFDbCreate(strPath.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR) << strPath;
        return OpenDb(strPath);
    }

    // Writes one note and returns its id. A list without values makes no item at all, since the
    // append loop then runs zero times. MAXWORD as the length means that the text ends at its null
    // character.
    static NOTEID Save(DBHANDLE hDb, const Doc& doc, WORD wClass = NOTE_CLASS_DOCUMENT) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFNoteSetInfo(hNote, _NOTE_CLASS, &wClass);
        for (const auto& [name, value] : doc.texts)
            NSFItemSetText(hNote, name.c_str(), value.c_str(), MAXWORD);
        for (const auto& [name, values] : doc.lists)
            for (const std::string& value : values)
                NSFItemAppendTextList(hNote, name.c_str(), value.c_str(), MAXWORD, TRUE);
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        // Read after the update, because a new note gets its id when it is first saved.
        NOTEID id = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        return id;
    }
    static void AddView(DBHANDLE hDb, const std::string& strTitle, const std::string& strFormula,
                        const Texts& columns) {
        // A view is itself a note, told apart by its class. With empty columns the sort item is
        // missing, which leaves the view unsorted.
        Save(hDb,
             Doc{{{VIEW_TITLE_ITEM, strTitle}, {VIEW_FORMULA_ITEM, strFormula}},
                 {{VIEW_SORT_COLUMNS_ITEM, columns}}},
             NOTE_CLASS_VIEW);
    }
    // An anti-virus configuration database with the three views the index walks, sorted by
    // ConfigName so that the documents are taken in that order.
    DBHANDLE CreateConfigDb() {
        DBHANDLE hDb = CreateDb("talvex/vhxconfig.nsf");
        AddView(
            hDb, "(AllForCM)",
            R"f(SELECT (Form = "OASConfig" | Form = "ODSConfig" | Form = "VHXConfig" | Form = "(AUConfig)"))f",
            {"ConfigName"});
        AddView(hDb, "(EmailAlerts)", R"(SELECT (Form = "EmailAlertConfig"))", {"EA_Key"});
        AddView(hDb, "(ContentRules)", R"(SELECT (Form = "ContentRules"))", {});
        return hDb;
    }
    // An on-access document; names sort in the order they are taken.
    static NOTEID OnAccess(DBHANDLE hDb, const std::string& strName, const Texts& includes,
                           const Texts& excludes = {}) {
        // Takes include entries such as "Srv1![NOTESDATA]/mail/+": the server, the directory, and
        // a "/+" that takes in its subdirectories.
        Doc doc{{{"Form", "OASConfig"}, {"ConfigName", strName}, {"OA_ScanEnabled", "1"}},
                {{"OA_DatabaseNames", includes}}};
        if (!excludes.empty())
            doc.lists.emplace_back("OA_DatabaseNamesToExclude", excludes);
        return Save(hDb, doc);
    }

    // The databases have to be open before the index is walked. A nonzero status from opening ends
    // the build there and is returned as it is.
    STATUS Build() {
        if (STATUS status = m_pCache->OpenDatabases())
            return status;
        return m_pCache->InitialiseConfig(&m_Scheduler);
    }

    // Looks a document up by a search of its own, independent of the index under test. The result
    // is 0 when nothing matches or the formula does not compile; with several matches the last one
    // found stays.
    static NOTEID IdOf(DBHANDLE hDb, const std::string& strConfigName) {
        std::string formula = "SELECT ConfigName = \"" + strConfigName + "\"";
        FORMULAHANDLE hFormula = NULLHANDLE;
        if (NSFFormulaCompile(nullptr, 0, formula.c_str(), WORD(formula.size()), &hFormula, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr) != NOERROR)
            return 0;
        NOTEID id = 0;
        // The callback captures nothing so that it can be passed as a plain function pointer; the
        // id travels through the void pointer instead.
        NSFSearch(
            hDb, hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* p, SEARCH_MATCH* m, ITEM_TABLE*) -> STATUS {
                *static_cast<NOTEID*>(p) = m->ID.NoteID;
                return NOERROR;
            },
            &id, nullptr);
        OSMemFree(hFormula);
        return id;
    }

    // Reads the count of readers who have yet to give their share back. A block that cannot be
    // locked yields 0xFFFFFFFF, which differs from 0, the count of an existing block without
    // readers.
    static DWORD UsageCount(MEMHANDLE hBlock) {
        auto* pHead = OSLock(CM_CONFIG_BLOCK_HEAD, hBlock);
        DWORD dw = pHead != nullptr ? pHead->dwUsageCount : 0xFFFFFFFF;
        if (pHead != nullptr)
            OSUnlock(hBlock);
        return dw;
    }

    // The document of a block, read as a client reads it (the reader's share goes back).
    struct Read {
        // Stays 0 when the block could not be read, so 0 also serves as "no configuration".
        NOTEID NoteID = 0;
        // Names of all items in block order, including those whose values are not text.
        std::vector<std::string> names;
        std::map<std::string, Texts> texts;
    };
    // Loading takes one reader off the block's count, so a test pairs each hand-out with one call:
    // after two hand-outs and two reads the count is back at 0.
    static Read ReadBlock(MEMHANDLE hBlock) {
        Read read;
        CVH_CM_Config config;
        if (hBlock == NULLHANDLE || config.LoadFromNSM(hBlock) != NOERROR)
            return read;
        read.NoteID = config.GetNoteID();
        for (WORD i = 0; i < config.GetItemCount(); ++i) {
            CVH_CM_Item* pItem = nullptr;
            config.GetItem(DWORD(i), &pItem);
            const std::string strName = Native(pItem->GetName());
            read.names.push_back(strName);
            // Items of other types appear in names but not in texts. A single text becomes a list
            // of one.
            if (pItem->GetType() == CM_ITEM_TEXT || pItem->GetType() == CM_ITEM_TEXTLIST)
                for (WORD v = 0; v < pItem->GetCount(); ++v)
                    read.texts[strName].push_back(Native(*pItem->GetTextValue(v)));
        }
        return read;
    }
    // The note id of the configuration that covers the path, 0 for none.
    NOTEID ByPath(const std::string& strPath) {
        CVH_UT_String str(strPath.c_str());
        // Reading the block at once gives the hand-out's share back, so path lookups leave no
        // reader behind.
        return ReadBlock(m_pCache->GetConfigByDbPath(&str)).NoteID;
    }

    // The file is read afresh on each call, so lines written since the last call are seen. A
    // missing file gives an empty list.
    std::vector<std::string> Console() const {
        std::ifstream in(DataDir() + "/console.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Counts lines, not occurrences: a line that holds the part twice adds one.
    size_t ConsoleCount(const std::string& strPart) const {
        size_t n = 0;
        for (const std::string& line : Console())
            n += line.find(strPart) != std::string::npos ? 1 : 0;
        return n;
    }

    // The zeroed buffer and the length of one less than its size keep the text terminated. An
    // unset variable gives an empty string.
    static std::string Ini(const char* pszName) {
        char szValue[256] = {};
        OSGetEnvironmentString(pszName, szValue, sizeof szValue - 1);
        return szValue;
    }

    // Members are destroyed in reverse order, so the instance, declared first, outlives the
    // messages, the cache and the scheduler.
    std::unique_ptr<testsupport::TempInstance> m_pInstance;
    std::unique_ptr<CVH_UT_MsgString> m_pMessages;
    std::unique_ptr<CVH_CM_LocalCache> m_pCache;
    RecordingScheduler m_Scheduler;
    std::vector<DBHANDLE> m_OpenDbs;
};

} // namespace indextest

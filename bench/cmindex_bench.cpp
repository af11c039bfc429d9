// Hand-outs of the configuration index from its served entries (by note id and by database path,
// over 300 on-access configurations with 3,000 include records, nine lookups in ten on 20 databases)
// next to handing the same documents out as new configuration blocks each time.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "notesrt/notesrt.h"
#include "winrt/kernel.h"
#include "ConfigMgr/Include/CVH_CM_Block.h"
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "configtask/Index/Include/CVH_CM_Scheduler.h"
#include "base/store/CVH_UT_Note.h"
#include "testsupport/temp_instance.h"
#include "perf_gbench.h"

namespace {

constexpr int kConfigs = 300;
// 300 configurations with 10 entries each give the 3,000 records that the constructor checks for.
constexpr int kEntriesPerConfig = 10;
constexpr int kHotDatabases = 20;
// The lookups are drawn beforehand, so the timed loops spend no time on random numbers.
constexpr int kLookups = 4096;

// Lets the cache initialise without any schedules: building one reports success and does nothing.
class NoSchedules : public CVH_CM_Scheduler {
  public:
    STATUS BuildSchedConfig(CVH_UT_Note*, TIMEDATE) override { return NOERROR; }
    void DeleteSchedConfig(NOTEID) override {}
};

// Creates and saves one note. The class is set first, so that the same function serves for views
// and documents; list values are appended one at a time.
void SaveDoc(DBHANDLE hDb, const std::vector<std::pair<std::string, std::string>>& texts,
             const std::vector<std::pair<std::string, std::vector<std::string>>>& lists, WORD wClass) {
    NOTEHANDLE hNote = NULLHANDLE;
    NSFNoteCreate(hDb, &hNote);
    NSFNoteSetInfo(hNote, _NOTE_CLASS, &wClass);
    for (const auto& [name, value] : texts)
        NSFItemSetText(hNote, name.c_str(), value.c_str(), MAXWORD);
    for (const auto& [name, values] : lists)
        for (const std::string& value : values)
            NSFItemAppendTextList(hNote, name.c_str(), value.c_str(), MAXWORD, TRUE);
    // Views skip this. The settings give each configuration some bulk, so that making a block from
    // it has a realistic amount to copy.
    if (wClass == NOTE_CLASS_DOCUMENT)
        for (int i = 0; i < 30; ++i) { // the settings of an on-access document
            const double d = i;
            NSFItemSetNumber(hNote, ("OA_Setting" + std::to_string(i)).c_str(), &d);
        }
    NSFNoteUpdate(hNote, 0);
    NSFNoteClose(hNote);
}

struct Lookup {
    // Path of a database inside the included directory, relative to the data directory.
    std::string path;
    // The configuration whose include record covers that path, so both kinds of lookup ask for the
    // same document.
    NOTEID id;
};

class Index {
  public:
    Index()
        : m_Instance({{"TALVEX_DBDIRECTORY", "talvex"},
                      {"TALVEX_VHX_CONFIGDB", "vhxconfig.nsf"},
                      {"TALVEX_INSTALLED_PRODUCTS", "1"}}) {
        // Set before any database is made or the cache is created.
        WinRtSetRoot((m_Instance.dataDir() + "/.win").c_str());
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbCreate("talvex/vhxconfig.nsf", DBCLASS_NOTEFILE, FALSE) != NOERROR ||
            NSFDbOpen("talvex/vhxconfig.nsf", &hDb) != NOERROR)
            std::abort();
        // Selects both document forms created below. The other two views select the forms "EA" and
        // "CR", which this set-up does not create, so they stay empty.
        SaveDoc(hDb,
                {{VIEW_TITLE_ITEM, "(AllForCM)"},
                 {VIEW_FORMULA_ITEM, R"f(SELECT (Form = "OASConfig" | Form = "VHXConfig"))f"}},
                {{VIEW_SORT_COLUMNS_ITEM, {"ConfigName"}}}, NOTE_CLASS_VIEW);
        SaveDoc(hDb, {{VIEW_TITLE_ITEM, "(EmailAlerts)"}, {VIEW_FORMULA_ITEM, R"(SELECT (Form = "EA"))"}}, {},
                NOTE_CLASS_VIEW);
        SaveDoc(hDb, {{VIEW_TITLE_ITEM, "(ContentRules)"}, {VIEW_FORMULA_ITEM, R"(SELECT (Form = "CR"))"}},
                {}, NOTE_CLASS_VIEW);
        // Built by hand because SaveDoc has no way to pass a number of the caller's choice and
        // would add the on-access settings.
        NOTEHANDLE hServer = NULLHANDLE;
        NSFNoteCreate(hDb, &hServer);
        NSFItemSetText(hServer, "Form", "VHXConfig", MAXWORD);
        NSFItemSetText(hServer, "ConfigName", "~server", MAXWORD);
        NSFItemSetText(hServer, "SS_ServerName", "Srv1", MAXWORD);
        const double dBudget = 1000;
        NSFItemSetNumber(hServer, "SS_MaxCMMemory", &dBudget);
        NSFNoteUpdate(hServer, 0);
        NSFNoteClose(hServer);
        for (int c = 0; c < kConfigs; ++c) {
            std::vector<std::string> entries;
            for (int e = 0; e < kEntriesPerConfig; ++e) {
                const std::string dir = "d" + std::to_string(c) + "/s" + std::to_string(e);
                // The parent must exist before the directory in it. From the second entry on, this
                // call fails because the directory is there, and the result is ignored.
                mkdir((m_Instance.dataDir() + "/d" + std::to_string(c)).c_str(), 0700);
                mkdir((m_Instance.dataDir() + "/" + dir).c_str(), 0700);
                entries.push_back("Srv1![NOTESDATA]/" + dir);
            }
            // Zero padding makes the order by name the order by number: "c0002" comes before
            // "c0010".
            char szName[16];
            std::snprintf(szName, sizeof szName, "c%04d", c);
            SaveDoc(hDb, {{"Form", "OASConfig"}, {"ConfigName", szName}}, {{"OA_DatabaseNames", entries}},
                    NOTE_CLASS_DOCUMENT);
        }
        // All documents are saved and the handle is closed before the cache opens the database for
        // itself.
        NSFDbClose(hDb);
        m_pCache = std::make_unique<CVH_CM_LocalCache>();
        // Opening comes before initialising. A wrong record count aborts, so that a partly read
        // index is never measured.
        if (m_pCache->OpenDatabases() != NOERROR || m_pCache->InitialiseConfig(&m_Scheduler) != NOERROR ||
            m_pCache->GetDirectoryRecords().size() != size_t(kConfigs * kEntriesPerConfig))
            std::abort();

        // Nine lookups in ten on 20 databases, the rest anywhere.
        std::vector<Lookup> all;
        // "[NOTESDATA]/d12/s3" becomes "d12/s3/x.nsf": the prefix is cut off and a file name is
        // added.
        for (const auto& pDir : m_pCache->GetDirectoryRecords()) {
            CVH_UT_String strPath(pDir->strPath);
            std::string path = strPath.GetNative();
            all.push_back(Lookup{path.substr(std::string("[NOTESDATA]/").size()) + "/x.nsf",
                                 pDir->pConfig->GetNoteID()});
        }
        // The fixed seed repeats the same choice from run to run. After the shuffle, the first 20
        // records serve as the busy databases, so they come from configurations all over the
        // index.
        std::mt19937 random(7);
        std::shuffle(all.begin(), all.end(), random);
        // The tenth draw takes from all 3,000 records, the busy ones included.
        for (int i = 0; i < kLookups; ++i)
            m_Lookups.push_back(random() % 10 != 0 ? all[random() % kHotDatabases]
                                                   : all[random() % all.size()]);
        // Every configuration served once, so that the hand-outs below come from served entries.
        for (const Lookup& lookup : all)
            Release(m_pCache->GetConfigByNID(lookup.id, 1));
        // The same documents as the index holds them, for the new-block hand-out.
        CVH_UT_Db db;
        db.Open(CVH_UT_String("talvex/vhxconfig.nsf"));
        // Must follow the loop that serves each configuration, because it copies from what
        // GetServed lists.
        for (const auto& pConfig : m_pCache->GetServed()) {
            CVH_UT_Note note;
            CVH_CM_LocalCache::GetNoteInfo(&db, pConfig->GetNoteID(), &note, nullptr);
            m_Copies[pConfig->GetNoteID()] =
                std::make_unique<CVH_CM_LocConfig>(note, CM_KIND_ANTIVIRUS, FALSE, CVH_UT_String());
            // The index's entry also carries the kept include entries.
            CVH_CM_Item* pItem = nullptr;
            // A configuration without the item simply gets none in its copy.
            if (pConfig->GetItem(CVH_UT_String("DatabaseNames"), &pItem) == NOERROR) {
                std::vector<CVH_UT_String*> values;
                for (WORD i = 0; i < pItem->GetCount(); ++i)
                    values.push_back(pItem->GetTextValue(i));
                m_Copies[pConfig->GetNoteID()]->AppendItem(new CVH_CM_Item(
                    CVH_UT_String("DatabaseNames"), CM_ITEM_TEXTLIST, values.data(), WORD(values.size())));
            }
        }
        db.Close();
    }

    // The client's share of a hand-out.
    static void Release(MEMHANDLE hBlock) {
        // Gives back one share. A null handle means that the hand-out failed, and aborting keeps a
        // failed run from being reported as a fast one.
        if (hBlock != NULLHANDLE)
            CM_ReleaseBlockShare(hBlock, 1);
        else
            std::abort();
    }

    // Members are destroyed in reverse order: the copies and the cache go first, then the
    // scheduler the cache was given, and the temporary instance last.
    testsupport::TempInstance m_Instance;
    NoSchedules m_Scheduler;
    std::unique_ptr<CVH_CM_LocalCache> m_pCache;
    std::vector<Lookup> m_Lookups;
    std::map<NOTEID, std::unique_ptr<CVH_CM_LocConfig>> m_Copies;
};

// The first benchmark to call this pays for the whole set-up, before its timed loop starts.
Index& Shared() {
    static Index index;
    return index;
}

// The clients' shares of served blocks, given back after the timed loop.
class Shares {
  public:
    // Only counts, so that the timed loop pays for a map increment and not for a release. A handle
    // seen for the first time starts at zero.
    void Add(MEMHANDLE hBlock) {
        if (hBlock == NULLHANDLE)
            std::abort();
        ++m_Counts[hBlock];
    }
    // Runs when the benchmark function returns. Many hand-outs of one block go back in a single
    // call, and the static index is still alive then.
    ~Shares() {
        for (const auto& [hBlock, dwCount] : m_Counts)
            CM_ReleaseBlockShare(hBlock, dwCount);
    }

  private:
    std::unordered_map<MEMHANDLE, DWORD> m_Counts;
};

void BM_ServedByNoteId(benchmark::State& state) {
    Index& index = Shared();
    Shares shares;
    size_t i = 0;
    for (auto _ : state) {
        // The index wraps, so the 4,096 prepared lookups repeat for as long as the benchmark runs.
        const Lookup& lookup = index.m_Lookups[i++ % index.m_Lookups.size()];
        shares.Add(index.m_pCache->GetConfigByNID(lookup.id, 1));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ServedByPath(benchmark::State& state) {
    Index& index = Shared();
    Shares shares;
    size_t i = 0;
    for (auto _ : state) {
        // The string is built inside the loop, so its cost is part of the time per path lookup.
        CVH_UT_String strPath(index.m_Lookups[i++ % index.m_Lookups.size()].path.c_str());
        shares.Add(index.m_pCache->GetConfigByDbPath(&strPath));
    }
    state.SetItemsProcessed(state.iterations());
}

// The same documents, each hand-out a new block that is made, given back by its reader and freed.
void BM_NewBlockEachTime(benchmark::State& state) {
    Index& index = Shared();
    size_t i = 0;
    for (auto _ : state) {
        // operator[] would insert an empty pointer for an unknown id, so the set-up must have made
        // a copy for each document that is looked up.
        CVH_CM_LocConfig& config = *index.m_Copies[index.m_Lookups[i++ % index.m_Lookups.size()].id];
        // The order matters: the handle exists only after the save, and the reader's share goes
        // back before the block is freed.
        config.SaveToNSM();
        Index::Release(config.GetNSMHandle());
        config.FreeNSM();
    }
    state.SetItemsProcessed(state.iterations());
}

// No fixed number of iterations here: single lookups are short, so the library chooses how many it
// needs.
BENCHMARK(BM_ServedByNoteId);
BENCHMARK(BM_ServedByPath);
BENCHMARK(BM_NewBlockEachTime);

} // namespace

BENCHPERF_MAIN({"cmindex.served_by_note_id_vs_new_block", "BM_ServedByNoteId", "BM_NewBlockEachTime", "-"},
               {"cmindex.served_by_path_vs_new_block", "BM_ServedByPath", "BM_NewBlockEachTime", "-"});

// Notes per second through the whole on-demand job (the walk, the work table, the thread manager's
// workers and the scanning sessions with the engine stand-in) over one database of 2,000 notes with
// an attachment each, at CPUPriority "5", with one and with four workers; next to the same notes
// scanned by calling the scanning session directly in one thread.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "notesrt/attach.h"
#include "notesrt/notesrt.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "docscan/CVH_NS_ScanSession.h"
#include "scantasks/ondemand/CVH_OD_Scan.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "scantasks/common/worker/CVH_UT_ScanWorker.h"
#include "base/diag/CVH_UT_Session.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"
#include "perf_gbench.h"

namespace {

// Scans the same 2,000 notes in two ways: as a complete on-demand job with worker threads, and by
// driving one scanning session after another in a single thread. World builds the runtime
// instance, the engine and the notes once for both. Job connects the work table, configuration
// cache, thread manager and scan object for a given number of workers, and its destructor stops
// the threads before the objects they use go away. Both ways get their configuration from the same
// item list, so the difference in time is the cost or gain of the job around the sessions.
constexpr int kNotes = 2000;
constexpr NOTEID kConfigNote = 0x1234;
// DatabaseNames points to the bench directory, where World puts notes.nsf; the log database is
// created one level above it.
const std::map<std::string, std::string> kItems = {{"DatabaseNames", "[NOTESDATA]/bench+"},
                                                   {"CPUPriority", "5"},
                                                   {"WhatToScan", "F"},
                                                   {"ScanAllAttachments", "A"}};

void AddItems(CVH_CM_Config* pConfig) {
    for (const auto& [name, value] : kItems) {
        CVH_UT_String text(value.c_str());
        CVH_UT_String* values[] = {&text};
        pConfig->AppendItem(new CVH_CM_Item(CVH_UT_String(name.c_str()), CM_ITEM_TEXTLIST, values, 1));
    }
}

// Answers the configuration cache from kItems whatever note id is asked for, so the job needs no
// configuration database.
class ConfigInterface : public CVH_CM_Interface {
  public:
    using CVH_CM_Interface::CVH_CM_Interface;
    STATUS GetConfigByNoteID(NOTEID, CVH_CM_Config* pConfig, WORD) override {
        AddItems(pConfig);
        return NOERROR;
    }
};

// The same items as a ready configuration, for the direct sessions, which do not go through the
// cache.
class Settings : public CVH_CM_Config {
  public:
    Settings() {
        m_NoteID = kConfigNote;
        AddItems(this);
    }
};

// Never moves the last scan date: every run scans everything.
class ManagerLink : public CVH_OD_ManagerLink {
  public:
    // Returns a status other than NOERROR and leaves the vector untouched. As SetScanStart drops
    // the date it is given, repeated runs start from the same state.
    STATUS GetLastScanValues(std::vector<std::string>*) override { return 0x3325; }
    STATUS SetScanStart(NOTEID, const TIMEDATE&) override { return NOERROR; }
};

// The instance, the engine and the database, made once.
struct World {
    // Members are destroyed in reverse order, so the engine goes before the messages it was given,
    // and the runtime instance goes last.
    std::unique_ptr<testsupport::TempInstance> instance;
    std::unique_ptr<CVH_UT_MsgString> messages;
    CVH_UT_Corvane engine;
    std::vector<NOTEID> notes;

    World() {
        // Comes first, because the paths below are taken from its data directory and the database
        // calls need a running runtime.
        instance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                                  {"TALVEX_INSTALLED_PRODUCTS", "1"},
                                  {"TALVEX_VHX_LOGDB", "vhxlog.nsf"}});
        WinRtSetRoot((instance->dataDir() + "/.win").c_str());
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_DBDIRECTORY"),
                                            CVH_UT_String(instance->dataDir().c_str()));
        const std::string scan = instance->dataDir() + "/scan";
        std::filesystem::create_directories(scan);
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_SCAN_DIR"),
                                            CVH_UT_String(scan.c_str()));
        messages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OD, FALSE, TRUE);
        engine.Initialise(CVH_UT_String(TALVEX_BIN_DIR "/engine/txscan32.dll"), messages.get(), nullptr);
        // The name must match the TALVEX_VHX_LOGDB setting above.
        NSFDbCreate("vhxlog.nsf", DBCLASS_NOTEFILE, FALSE);
        std::filesystem::create_directories(instance->dataDir() + "/bench");
        NSFDbCreate("bench/notes.nsf", DBCLASS_NOTEFILE, FALSE);
        DBHANDLE hDb = NULLHANDLE;
        NSFDbOpen("bench/notes.nsf", &hDb);
        const std::string source = instance->dataDir() + "/attachment.txt";
        for (int i = 0; i < kNotes; ++i) {
            // One file is rewritten for each note with 2,048 copies of a letter, so note 27 gets
            // 'b'. The temporary stream closes at the end of this statement, which puts the
            // content on disk before it is attached.
            std::ofstream(source, std::ios::trunc) << std::string(2048, static_cast<char>('a' + i % 26));
            NOTEHANDLE hNote = NULLHANDLE;
            NSFNoteCreate(hDb, &hNote);
            NSFItemSetText(hNote, "Form", "Memo", MAXWORD);
            NSFItemSetText(hNote, "Subject", "figures", MAXWORD);
            NSFNoteAttachFile(hNote, "$FILE", 5, source.c_str(), "figures.txt", 0);
            // Stores the items and the attachment; the id is read afterwards, when the new note
            // has one.
            NSFNoteUpdate(hNote, 0);
            NOTEID id = 0;
            NSFNoteGetInfo(hNote, _NOTE_ID, &id);
            notes.push_back(id);
            NSFNoteClose(hNote);
        }
        NSFDbClose(hDb);
    }
    static World& Get() {
        static World world;
        return world;
    }
};

// The task's objects around one job with that many workers.
struct Job {
    // Declared so that users follow what they use: the cache comes after its lock and interface,
    // the table after the shared memory and cache. Reverse destruction then removes each user
    // first.
    CVH_UT_WipShared shared;
    CVH_CM_SlotFile slotFile;
    CVH_UT_Mutex cacheLock{CVH_UT_String("CDB"), 10000};
    CVH_UT_Mutex poolLock{CVH_UT_String("DTB"), 10000};
    std::unique_ptr<ConfigInterface> pInterface;
    std::unique_ptr<CVH_CM_ConfigCache> pCache;
    std::unique_ptr<CVH_UT_WipTable> pTable;
    std::unique_ptr<CVH_UT_ThreadMgr> pManager;
    std::unique_ptr<CVH_OD_Scan> pScan;
    CVH_UT_DocSieveSessions sessions;
    SCANWORKER_CONTEXT context;
    CVH_UT_String strQueueBase{"KVG$MQ_ODB"};
    ManagerLink link;
    OD_TASK_FLAGS flags;

    explicit Job(WORD wWorkers) {
        World& world = World::Get();
        shared.Open(FALSE);
        slotFile.Open();
        slotFile.GetView()->header.bReady = 1;
        pInterface = std::make_unique<ConfigInterface>(&slotFile);
        pCache = std::make_unique<CVH_CM_ConfigCache>(&cacheLock, pInterface.get());
        pTable = std::make_unique<CVH_UT_WipTable>(WIP_TYPE_ONDEMAND, shared.Header(), shared.Mutex(),
                                                   nullptr, pCache.get(), nullptr);
        // The workers get a pointer to this context, not a copy made here, so these fields are
        // filled before StartWorkers.
        context.pSessions = &sessions;
        context.pMessages = world.messages.get();
        context.pEngine = &world.engine;
        context.pSlotFile = &slotFile;
        // The direct sessions are given the same open and extract functions, so both ways reach
        // the notes by the same calls.
        context.pfnOpenNote = NSFNoteOpenExt;
        context.pfnExtract = NSFNoteExtractWithCallback;
        context.pfnChained = ScanNoteCallback;
        pManager = std::make_unique<CVH_UT_ThreadMgr>();
        THREADMGR_SETTINGS settings{};
        settings.wTaskType = THREADMGR_TASK_ONDEMAND;
        // Equal limits fix the pool at the requested size, so a run with four workers is not
        // measured while the pool grows or shrinks.
        settings.wMinWorkers = wWorkers;
        settings.wMaxWorkers = wWorkers;
        settings.pstrWorkerQueueBase = &strQueueBase;
        settings.pWorkerProc = ScanWorkerThread;
        settings.pWorkerContext = &context;
        pManager->Initialise(world.messages.get(), &poolLock, &settings, pTable.get());
        pManager->StartWorkers(wWorkers, wWorkers);
        pScan = std::make_unique<CVH_OD_Scan>(pTable.get(), pManager.get(), pCache.get(), &link, &flags,
                                              world.messages.get());
        // Can be set only now, since the scan object needs the running manager. It has to be in
        // place before StartScan gives the workers notes.
        context.pChainedContext = pScan.get();
    }
    // The context and sessions are declared after the manager and would be destroyed before it, so
    // the threads must be stopped here in the body. The scan object goes first because it points
    // to the manager and the table.
    ~Job() {
        pScan.reset();
        pManager->StopThreads();
        pManager->FreeHandles();
    }
};

void BM_WholeJob(benchmark::State& state) {
    // Job's members are constructed before its constructor body runs, so the instance has to exist
    // before the Job is declared.
    World::Get();
    // The argument is the number of workers. The job is built outside the loop, which keeps thread
    // start and setup out of the time.
    Job job(static_cast<WORD>(state.range(0)));
    for (auto _ : state) {
        job.pScan->SetScanInformation(OD_SCAN_ONDEMAND, kConfigNote);
        job.pScan->StartScan();
        // Guards against a fast but incomplete run. The total must be 2,000 after each pass, so it
        // has to start again with every scan and not add up to 4,000 on the second.
        if (job.pScan->GetTotals().dwJobNotes != static_cast<DWORD>(kNotes))
            state.SkipWithError("not every note was scanned");
    }
    state.SetItemsProcessed(state.iterations() * kNotes);
}
// Wall-clock time, because the scanning happens in the workers and this thread's CPU time would
// leave it out.
BENCHMARK(BM_WholeJob)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SessionsDirectly(benchmark::State& state) {
    World& world = World::Get();
    Settings config;
    DBHANDLE hDb = NULLHANDLE;
    NSFDbOpen("bench/notes.nsf", &hDb);
    for (auto _ : state) {
        // One time for the whole pass, shared by its 2,000 sessions as they belong to one job.
        TIMEDATE tdJob{};
        OSCurrentTIMEDATE(&tdJob);
        for (NOTEID id : world.notes) {
            // Each note gets a new session, which must have its engine, note, job data and
            // configuration before ScanObject, and is given back through DeleteScanSession.
            CVH_NS_ScanSession* pSession = CVH_NS_ScanSession::NewScanSession();
            pSession->Initialise(world.messages.get(), NSFNoteOpenExt, NSFNoteExtractWithCallback, 0);
            pSession->SetScanEngine(world.engine.GetScanEntryPoint(), world.engine.GetEngineHandle(),
                                    world.engine.GetDatVersion(), world.engine.GetEngineVersion());
            pSession->SetScannerObject(hDb, id);
            pSession->SetCommonData(SCANTYPE_ONDEMAND, &tdJob, nullptr, nullptr);
            pSession->SetAVConfig(config, nullptr, nullptr);
            pSession->ScanObject();
            CVH_NS_ScanSession::DeleteScanSession(pSession);
        }
    }
    NSFDbClose(hDb);
    state.SetItemsProcessed(state.iterations() * kNotes);
}
BENCHMARK(BM_SessionsDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

// The suffixes /1 and /4 come from the Arg calls and are worker counts. Both are compared with the
// same single-threaded sessions.
BENCHPERF_MAIN({"odscan.whole_job_1_worker_vs_sessions", "BM_WholeJob/1", "BM_SessionsDirectly", "-"},
               {"odscan.whole_job_4_workers_vs_sessions", "BM_WholeJob/4", "BM_SessionsDirectly", "-"});

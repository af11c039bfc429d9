// BlockAll's Do and Undo over 100 on-access documents on a temporary instance, next to a plain walk
// that marks and unmarks the same documents with the runtime's calls (the baseline).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include "outbreak/ObRuleItems.h"
#include "tools/nsffixture/fixture_writer.h"
#include "notesrt/init.h"
#include "notesrt/kfm.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "testsupport/temp_instance.h"
#include "perf_gbench.h"

namespace {

constexpr int kDocuments = 100;

struct Instance {
    std::unique_ptr<testsupport::TempInstance> instance;
    // Note ids of the documents made in Setup, in order of creation. The baseline opens its
    // documents by these.
    std::vector<NOTEID> docs;
};

// Built on the first call and shared by both benchmarks, so they work on the same database and
// documents.
Instance& Setup() {
    static Instance setup = [] {
        Instance s;
        s.instance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_DBDIRECTORY", "talvex"},
                                  {"TALVEX_VHX_CONFIGDB", "vhxconfig.nsf"},
                                  {"KeyFilename", "srv.id"}});
        ::setenv("TALVEX_WINROOT", s.instance->winRoot().c_str(), 1);
        std::string error;
        nsffixture::WriteFixtureFile(TALVEX_SOURCE_DIR "/outbreak/reactions/tests/obconfig.json", &error);
        // The file name matches the KeyFilename setting above, and the user name is the one the
        // baseline writes as its mark.
        SECKFMCreateIDFile((s.instance->dataDir() + "/srv.id").c_str(), "CN=Srv1/O=Org1");
        DBHANDLE db = NULLHANDLE;
        NSFDbOpen("talvex/vhxconfig.nsf", &db);
        // The documents differ in their ConfigName only, "On-access 0" to "On-access 99".
        for (int i = 0; i < kDocuments; ++i) {
            NOTEHANDLE note = NULLHANDLE;
            NSFNoteCreate(db, &note);
            NSFItemSetText(note, "Form", "OASConfig", MAXWORD);
            std::string name = "On-access " + std::to_string(i);
            NSFItemSetText(note, "ConfigName", name.c_str(), MAXWORD);
            NSFNoteUpdate(note, 0);
            NOTEID id = 0;
            // Asked after the update, because a new note gets its id when it is first saved.
            NSFNoteGetInfo(note, _NOTE_ID, &id);
            s.docs.push_back(id);
            NSFNoteClose(note);
        }
        NSFDbClose(db);
        // A failure aborts, so that no benchmark runs from another directory.
        if (::chdir(s.instance->dataDir().c_str()) != 0)
            std::abort();
        return s;
    }();
    return setup;
}

// Starts the runtime on the temporary instance. The arguments are passed as writable characters,
// so the ini text and the program name are local copies that live through the call.
void Reinit() {
    std::string ini = Setup().instance->iniArg();
    char program[] = "blockall_bench";
    char* argv[] = {program, ini.data(), nullptr};
    NotesInitExtended(2, argv);
}

void BlockAllDoAndUndo(benchmark::State& state) {
    Setup();
    ObActionItem block(1033, "");
    if (!block.Bind(TALVEX_BIN_DIR_U u"/vhxobact.so",
                    {u"WizardF_Reaction_BlockAll_DataVerify", u"Service_Reaction_BlockAll_Do",
                     u"Service_Reaction_BlockAll_PreDo", u"Service_Reaction_BlockAll_Undo"})) {
        state.SkipWithError("vhxobact does not bind");
        return;
    }
    // The benchmark's own time covers Do and Undo together. These two sums split it.
    double doSeconds = 0, undoSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto done = block.Perform(u"x", nullptr);
        auto middle = std::chrono::steady_clock::now();
        // Undo runs in each iteration, with 0 when Perform gave no value, so that the next Do does
        // not start on top of the last one.
        block.Undo(done.value_or(0));
        auto end = std::chrono::steady_clock::now();
        doSeconds += std::chrono::duration<double>(middle - start).count();
        undoSeconds += std::chrono::duration<double>(end - middle).count();
    }
    // Average per iteration: 0.5 seconds over 20 iterations shows as 25 ms.
    state.counters["do_ms"] = 1000 * doSeconds / static_cast<double>(state.iterations());
    state.counters["undo_ms"] = 1000 * undoSeconds / static_cast<double>(state.iterations());
    Reinit();
}

// The baseline: open, mark and save each document, then unmark and save it again.
void PlainMarkAndUnmark(benchmark::State& state) {
    // The database is opened once, before the loop, so the baseline times only the work on the
    // documents.
    Instance& s = Setup();
    Reinit();
    DBHANDLE db = NULLHANDLE;
    NSFDbOpen("talvex/vhxconfig.nsf", &db);
    for (auto _ : state) {
        // Marks all documents first and then unmarks them all, in the order of Do and Undo. One
        // iteration is 200 opens and saves.
        for (bool mark : {true, false})
            for (NOTEID id : s.docs) {
                NOTEHANDLE note = NULLHANDLE;
                // Nothing was opened, so there is nothing to save or close.
                if (NSFNoteOpen(db, id, 0, &note) != NOERROR)
                    continue;
                // Unmarking deletes the whole item, not one entry of the list. The 19 there is the
                // length of the item's name and must change with it.
                if (mark)
                    NSFItemAppendTextList(note, "OB_OutbreakOnServer", "CN=Srv1/O=Org1", MAXWORD, FALSE);
                else
                    NSFItemDelete(note, "OB_OutbreakOnServer", 19);
                NSFNoteUpdate(note, 0);
                NSFNoteClose(note);
            }
    }
    NSFDbClose(db);
}

} // namespace

// Both benchmarks run the same fixed 20 iterations.
BENCHMARK(BlockAllDoAndUndo)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(PlainMarkAndUnmark)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHPERF_MAIN({"blockall.do_and_undo_vs_plain_marking", "BlockAllDoAndUndo", "PlainMarkAndUnmark", "-"});

// The settings import of 2000 and 4000 documents of 60 items each into an empty configuration
// database, and again over them, next to creating the same notes with the same items directly through
// notesrt.  Prints the times, their ratios, and how the import grows from 2000 to 4000 documents.
#include "settingsxfer/Source/VH_EI_Export.h"
#include "settingsxfer/Source/VH_EI_Import.h"
#include "settingsxfer/Source/VH_EI_Trace.h"
#include "tools/nsffixture/fixture_writer.h"
#include "settings_bench_database.h"

#include "notesrt/notesrt.h"
#include "testsupport/temp_instance.h"

#include "perf_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Exports a generated source database to a settings file for each size, then compares three timed
// steps: adding the notes directly to one database, importing the file into a second, and
// importing it there again. The two databases get the same design before the clock starts. Import
// returns its own duration or -1, while Export is untimed preparation and only reports success.
// The best of three runs is kept for each step, and the first imports of both sizes give the
// growth figure.
double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Export(const char* path, const std::string& file) {
    CVH_EI_Export exporter(1);
    if (exporter.InitialiseSession(0, path, "", file, 1) != NOERROR) {
        return false;
    }
    exporter.WriteGeneralSection("Bench", "1");
    exporter.SetSpeicalFields(g_SpecialFieldsAllDocuments);
    STATUS status = exporter.Go();
    exporter.UninitialiseSession();
    return status == NOERROR;
}

double Import(const char* path, const std::string& file) {
    // Started before the importer exists, so the time takes in the session's start and end as well
    // as Go.
    Clock::time_point start = Clock::now();
    CVH_EI_Import importer(1);
    if (importer.InitialiseSession(0, path, "", file, 1) != NOERROR) {
        return -1;
    }
    importer.SetTargetServer("Srv1");
    STATUS status = importer.Go();
    importer.UninitialiseSession();
    return status == NOERROR ? Seconds(start) : -1;
}

} // namespace

int main() {
    // Line buffering shows each result as soon as it is printed, even when the output goes to a
    // pipe or file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    testsupport::TempInstance instance;
    EI_TraceLog().m_strFilePath = instance.dataDir() + "/import.log";
    EI_TraceLog().m_dwLevelMask = 0; // the per-key records of a real run are not what is measured
    const std::string design =
        benchdata::ReadDesignFixture(TALVEX_SOURCE_DIR "/data/fixtures/settingsdesign.json");
    // An unreadable fixture also comes back as an empty text, so this one test covers both cases.
    if (design.empty()) {
        fprintf(stderr, "no design fixture\n");
        return 1;
    }
    double imports[2] = {};
    int index = 0;
    for (int documents : {2000, 4000}) {
        std::string n = std::to_string(documents);
        std::string source = "source" + n + ".nsf", file = instance.dataDir() + "/settings" + n + ".ini";
        // The steps depend on each other and stop at the first failure. The notes carry the form
        // name Bench because that is the form MakeDesign adds to the target, with the types of
        // these items.
        if (NSFDbCreate(source.c_str(), DBCLASS_NOTEFILE, FALSE) != NOERROR ||
            !benchdata::AddSettingsNotes(source.c_str(), documents, "Bench") ||
            !Export(source.c_str(), file)) {
            fprintf(stderr, "cannot make the settings file of %d documents\n", documents);
            return 1;
        }
        // Best of three: a fresh database for each baseline and each first import.
        double direct = 1e9, first = 1e9, again = 1e9;
        for (int run = 0; run < 3; ++run) {
            // The size and run number keep the names apart: the first run of 2000 uses
            // plain2000_0.nsf and target2000_0.nsf, so no run meets documents left by an earlier
            // one.
            std::string r = n + "_" + std::to_string(run);
            std::string plain = "plain" + r + ".nsf", target = "target" + r + ".nsf";
            if (!benchdata::MakeDesign(design, plain.c_str()) ||
                !benchdata::MakeDesign(design, target.c_str())) {
                return 1;
            }
            // Started only now, so that writing the two designs is not counted as part of making
            // the notes.
            Clock::time_point start = Clock::now();
            if (!benchdata::AddSettingsNotes(plain.c_str(), documents, "Bench")) {
                return 1;
            }
            direct = std::min(direct, Seconds(start));
            double once = Import(target.c_str(), file);
            // Must follow the first import into the same target, since it measures the import over
            // documents that are already there.
            double twice = Import(target.c_str(), file);
            // Tested before the minimum is taken, because -1 would otherwise win as the best time.
            if (once < 0 || twice < 0) {
                fprintf(stderr, "the import of %d documents failed\n", documents);
                return 1;
            }
            first = std::min(first, once);
            again = std::min(again, twice);
        }
        imports[index++] = first;
        printf("%d documents x %d items: notes made directly %.3f s, import %.3f s = %.2f x (aim 3 x), "
               "again over them %.3f s = %.2f x (aim 4 x)\n",
               documents, benchdata::kSettingsItems, direct, first, first / direct, again, again / direct);
        if (documents == 2000) {
            benchperf::PrintPerf("settings_import.2000_documents_vs_direct_notes", first, "s", direct, "<=3");
            benchperf::PrintPerf("settings_import.again_2000_documents_vs_direct_notes", again, "s", direct,
                                 "<=4");
        }
    }
    printf("import of 4000 documents = %.2f x the time of 2000 (aim: within 2.2 x)\n",
           imports[1] / imports[0]);
    // With 1.5 s for 2000 documents, 4000 may take up to 3.3 s.
    benchperf::PrintPerf("settings_import.4000_vs_2000_documents", imports[1], "s", imports[0], "<=2.2");
    return 0;
}

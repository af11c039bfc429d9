// The settings export of 2000 and 4000 documents of 60 items each, next to the same notes read with
// NSFItemScan and their lines written with stdio.  Prints both times, their ratio, and how the export
// grows from 2000 to 4000 documents (nothing may walk the model once per entry).
#include "settingsxfer/Source/VH_EI_Export.h"
#include "settingsxfer/Source/VH_EI_Trace.h"
#include "settings_bench_database.h"

#include "notesrt/notesrt.h"
#include "testsupport/temp_instance.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include "perf_line.h"

namespace {

using Clock = std::chrono::steady_clock;
// Fills a database of each size in a temporary instance, then times two ways of turning it into a
// settings file and keeps the best time of each. Baseline lists the documents and has WriteLine
// called for each item, while Export drives the exporter from the start of its session to the end.
// Both times include opening the database and finishing the output. A failed export is passed on
// as a negative time, which makes main stop with 1.
constexpr int kItems = benchdata::kSettingsItems;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Lines {
    FILE* file;
};

// The value begins with a two-byte type, which valueLength includes: a text of 9 bytes arrives
// with length 11. Items that are neither text nor number give no line.
STATUS WriteLine(WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength, void* context) {
    FILE* file = static_cast<Lines*>(context)->file;
    WORD type;
    // Copied rather than read through a cast pointer, since the value need not be aligned.
    memcpy(&type, value, sizeof type);
    const char* data = static_cast<const char*>(value) + sizeof type;
    if (type == TYPE_TEXT) {
        // The explicit lengths matter because item text carries no terminating zero.
        fprintf(file, "%.*s=%.*s\r\n", nameLength, name, static_cast<int>(valueLength - 2), data);
    } else if (type == TYPE_NUMBER) {
        double number;
        memcpy(&number, data, sizeof number);
        fprintf(file, "%.*s=%g\r\n", nameLength, name, number);
    }
    return NOERROR;
}

double Baseline(const char* path, const std::string& out) {
    Clock::time_point start = Clock::now();
    DBHANDLE db = NULLHANDLE;
    NSFDbOpen(path, &db);
    TIMEDATE wildcard;
    // The wildcard as the starting time selects documents whatever their modification time.
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    DHANDLE table = NULLHANDLE;
    NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, wildcard, nullptr, &table);
    Lines lines{fopen(out.c_str(), "wb")};
    NOTEID id;
    // TRUE starts the scan at the first ID; FALSE continues after the one last returned.
    for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id)) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note) == NOERROR) {
            fprintf(lines.file, "[VHXConfig_%08X]\r\n", id);
            NSFItemScan(note, WriteLine, &lines);
            NSFNoteClose(note);
        }
    }
    fclose(lines.file);
    IDDestroyTable(table);
    NSFDbClose(db);
    return Seconds(start);
}

double Export(const char* path, const std::string& out) {
    Clock::time_point start = Clock::now();
    CVH_EI_Export exporter(1);
    if (exporter.InitialiseSession(0, path, "", out, 1) != NOERROR) {
        return -1;
    }
    exporter.WriteGeneralSection("Bench", "1");
    exporter.SetSpeicalFields(g_SpecialFieldsAllDocuments);
    STATUS status = exporter.Go();
    // Ended before the clock is read, and after a failed Go as well, so the time covers the
    // closing work just as the baseline's covers fclose.
    exporter.UninitialiseSession();
    return status == NOERROR ? Seconds(start) : -1;
}

} // namespace

int main() {
    testsupport::TempInstance instance;
    // As the entry point runs it without its debug switch: warnings and errors only.
    EI_TraceLog().m_strFilePath = instance.dataDir() + "/export.log";
    EI_TraceLog().m_dwLevelMask = 448;
    double exportTimes[2] = {};
    int index = 0;
    // The order matters: the growth figure below divides slot 1 by slot 0, so 2000 must come
    // first.
    for (int documents : {2000, 4000}) {
        std::string path = "bench" + std::to_string(documents) + ".nsf";
        if (!benchdata::MakeSettingsDatabase(path.c_str(), documents)) {
            fprintf(stderr, "cannot make %s\n", path.c_str());
            return 1;
        }
        // The best of three runs of each, against the noise of a shared machine.
        double baseline = 1e9, exported = 1e9;
        for (int run = 0; run < 3; ++run) {
            baseline = std::min(baseline, Baseline(path.c_str(), instance.dataDir() + "/baseline.ini"));
            double once = Export(path.c_str(), instance.dataDir() + "/settings.ini");
            // A failure sticks: once exported is -1, a later good run of 3 s still gives min(-1,
            // 3) = -1.
            exported = once < 0 ? once : std::min(exported, once);
        }
        if (exported < 0) {
            fprintf(stderr, "the export of %d documents failed\n", documents);
            return 1;
        }
        exportTimes[index++] = exported;
        printf("%d documents x %d items: item scan with stdio %.3f s, export %.3f s = %.2f x\n", documents,
               kItems, baseline, exported, exported / baseline);
        if (documents == 2000)
            benchperf::PrintPerf("settings_export.2000_documents_vs_item_scan", exported, "s", baseline,
                                 "<=2");
    }
    // Work in proportion to the documents gives about 2; a walk over the whole model for each
    // entry would push the figure towards 4.
    printf("export of 4000 documents = %.2f x the time of 2000 (aim: within 2.2 x)\n",
           exportTimes[1] / exportTimes[0]);
    benchperf::PrintPerf("settings_export.4000_vs_2000_documents", exportTimes[1], "s", exportTimes[0],
                         "<=2.2");
    return 0;
}

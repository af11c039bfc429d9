// The settings import of 2000 and 4000 documents of 60 items each into an empty configuration
// database, and again over them, next to creating the same notes with the same items directly through
// notesrt.  Prints the times, their ratios, and how the import grows from 2000 to 4000 documents.
#include "settingsxfer/Source/VH_EI_Export.h"
#include "settingsxfer/Source/VH_EI_Import.h"
#include "settingsxfer/Source/VH_EI_Trace.h"
#include "tools/nsffixture/fixture_writer.h"

#include "notesrt/notesrt.h"
#include "testsupport/temp_instance.h"

#include "perf_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kItems = 60;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The notes of the bench: form "Bench", texts and numbers by turns.
bool MakeNotes(const char* path, int documents) {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(path, &db) != NOERROR) {
        return false;
    }
    bool ok = true;
    for (int d = 0; d < documents && ok; ++d) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteCreate(db, &note);
        NSFItemSetText(note, "Form", "Bench", MAXWORD);
        for (int i = 1; i < kItems; ++i) {
            std::string name = "Item" + std::to_string(i);
            if (i % 2) {
                std::string value = "value " + std::to_string(d) + "." + std::to_string(i);
                NSFItemSetText(note, name.c_str(), value.c_str(), MAXWORD);
            } else {
                double number = d + i / 4.0;
                NSFItemSetNumber(note, name.c_str(), &number);
            }
        }
        ok = NSFNoteUpdate(note, 0) == NOERROR;
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return ok;
}

// The configuration database's design with the form "Bench", whose fields declare the items' types.
bool MakeDesign(const std::string& designJson, const char* path) {
    std::string json = designJson;
    std::string fields;
    for (int i = 1; i < kItems; ++i) {
        fields += std::string(i > 1 ? "," : "") + "{\"name\": \"Item" + std::to_string(i) +
                  "\", \"type\": \"" + (i % 2 ? "text" : "number") + "\"}";
    }
    json.insert(json.find("\"notes\": [") + 10, "{\"class\": \"form\", \"items\": [{\"name\": \"$TITLE\", "
                                                "\"text\": \"Bench\"}, {\"name\": \"$Body\", "
                                                "\"fields\": [" +
                                                    fields + "]}]},");
    nsffixture::Fixture fixture;
    std::string error;
    if (!nsffixture::ParseFixture(json, "", &fixture, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    fixture.databases.at(0).path = path;
    return nsffixture::WriteFixture(fixture, &error) == NOERROR;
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
    setvbuf(stdout, nullptr, _IOLBF, 0);
    testsupport::TempInstance instance;
    EI_TraceLog().m_strFilePath = instance.dataDir() + "/import.log";
    EI_TraceLog().m_dwLevelMask = 0; // the per-key records of a real run are not what is measured
    FILE* in = fopen(TALVEX_SOURCE_DIR "/data/fixtures/settingsdesign.json", "rb");
    if (in == nullptr) {
        fprintf(stderr, "no design fixture\n");
        return 1;
    }
    std::string design;
    for (int c; (c = fgetc(in)) != EOF;) {
        design += static_cast<char>(c);
    }
    fclose(in);
    double imports[2] = {};
    int index = 0;
    for (int documents : {2000, 4000}) {
        std::string n = std::to_string(documents);
        std::string source = "source" + n + ".nsf", file = instance.dataDir() + "/settings" + n + ".ini";
        if (NSFDbCreate(source.c_str(), DBCLASS_NOTEFILE, FALSE) != NOERROR ||
            !MakeNotes(source.c_str(), documents) || !Export(source.c_str(), file)) {
            fprintf(stderr, "cannot make the settings file of %d documents\n", documents);
            return 1;
        }
        // Best of three: a fresh database for each baseline and each first import.
        double direct = 1e9, first = 1e9, again = 1e9;
        for (int run = 0; run < 3; ++run) {
            std::string r = n + "_" + std::to_string(run);
            std::string plain = "plain" + r + ".nsf", target = "target" + r + ".nsf";
            if (!MakeDesign(design, plain.c_str()) || !MakeDesign(design, target.c_str())) {
                return 1;
            }
            Clock::time_point start = Clock::now();
            if (!MakeNotes(plain.c_str(), documents)) {
                return 1;
            }
            direct = std::min(direct, Seconds(start));
            double once = Import(target.c_str(), file);
            double twice = Import(target.c_str(), file);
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
               documents, kItems, direct, first, first / direct, again, again / direct);
        if (documents == 2000) {
            benchperf::PrintPerf("settings_import.2000_documents_vs_direct_notes", first, "s", direct, "<=3");
            benchperf::PrintPerf("settings_import.again_2000_documents_vs_direct_notes", again, "s", direct,
                                 "<=4");
        }
    }
    printf("import of 4000 documents = %.2f x the time of 2000 (aim: within 2.2 x)\n",
           imports[1] / imports[0]);
    benchperf::PrintPerf("settings_import.4000_vs_2000_documents", imports[1], "s", imports[0], "<=2.2");
    return 0;
}

// The configuration wizard's updater on four partitions whose databases each hold 1000 on-access
// configurations, next to creating the same two documents per partition directly; and a document
// search of a 10,000-entry view by one item, next to NSFSearch with the matching formula.
#include "notesrt/notesrt.h"
#include "perf_line.h"
#include "update/CCWDatabaseUpd.h"
#include "update/CDocumentSearch.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Both totals take in the work on this many databases. The perf line's label spells out 4x1000 as
// text, so a change here or in kTaken needs the label changed too.
constexpr int kPartitions = 4;
constexpr int kTaken = 1000;
// Must stay a multiple of 100: one entry in a hundred is a match, and both result checks expect
// kViewEntries / 100, here 100.
constexpr int kViewEntries = 10000;

// The steady clock does not jump when the system time is set, so a difference of two readings is a
// true duration.
double Seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Writes one note and returns its ID, which exists only once NSFNoteUpdate has stored the note. A
// failed create or update aborts the run, since timings over a partly filled database would mean
// nothing. View notes go through here as well, with their title, formula and sort columns as plain
// text items.
NOTEID AddNote(DBHANDLE db, const std::vector<std::pair<std::string, std::string>>& items,
               WORD noteClass = NOTE_CLASS_DOCUMENT) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(db, &note) != NOERROR)
        std::abort();
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    // Lengths are passed as a 16-bit WORD, so a value has to stay under 65536 bytes.
    for (const auto& [name, value] : items)
        NSFItemSetText(note, name.c_str(), value.c_str(), static_cast<WORD>(value.size()));
    if (NSFNoteUpdate(note, 0) != NOERROR)
        std::abort();
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

// Runs before the clock starts, so filling the database is not part of either figure.
void MakeConfigDatabase(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    DBHANDLE db = NULLHANDLE;
    // TRUE forces creation, replacing a file already at that path.
    if (NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, TRUE) != NOERROR ||
        NSFDbOpen(path.c_str(), &db) != NOERROR)
        std::abort();
    // The views sort as the configuration design's do.
    AddNote(db,
            {{VIEW_TITLE_ITEM, "(ServerDocuments)"},
             {VIEW_FORMULA_ITEM, "SELECT Form = \"VHXConfig\""},
             {VIEW_SORT_COLUMNS_ITEM, "Form"}},
            NOTE_CLASS_VIEW);
    AddNote(db,
            {{VIEW_TITLE_ITEM, "(OnAccess)"},
             {VIEW_FORMULA_ITEM, "SELECT Form = \"OASConfig\""},
             {VIEW_SORT_COLUMNS_ITEM, "ConfigName"}},
            NOTE_CLASS_VIEW);
    AddNote(db,
            {{VIEW_TITLE_ITEM, "(OnDemand)"},
             {VIEW_FORMULA_ITEM, "SELECT Form = \"ODSConfig\""},
             {VIEW_SORT_COLUMNS_ITEM, "ConfigName"}},
            NOTE_CLASS_VIEW);
    // The names run without a gap: the bare "Configuration Wizard" for 0, then "(1)" up to
    // "(999)", so a new configuration of that name finds them all taken.
    for (int i = 0; i < kTaken; ++i)
        AddNote(db, {{"Form", "OASConfig"},
                     {"ConfigName",
                      i == 0 ? "Configuration Wizard" : "Configuration Wizard (" + std::to_string(i) + ")"}});
    NSFDbClose(db);
}

// The two documents the updater writes, made directly from the same table.
void CreateDirectly(const std::string& path, const CCWDocumentTable& table) {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(path.c_str(), &db) != NOERROR)
        std::abort();
    // The table is asked by document number for an index, and the index then gives the document.
    for (uint32_t number : {101u, 111u}) {
        const CCWTemplateDocument& doc = table.GetDocument(table.FindDocumentByNumber(number));
        std::vector<std::pair<std::string, std::string>> items;
        for (const CCWTemplateItem& item : doc.items) {
            // The pair in items holds its own copies of both strings, so these two locals may end
            // with the iteration.
            CVH_UT_String name(item.strName), value(item.strValue);
            items.emplace_back(name.GetNative(), value.GetNative());
        }
        AddNote(db, items);
    }
    NSFDbClose(db);
}

} // namespace

int main() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/cwbench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // The unnamed stream is closed at the end of this statement, which puts the settings on disk
    // before NotesInitExtended reads them.
    std::ofstream(dir + "/notes.ini") << "[Notes]\nDirectory=" << dir << "\nServerName=CN=Srv1/O=Org1\n";
    std::string arg = "=" + dir + "/notes.ini";
    char program[] = "configwizard_bench";
    char* argv[] = {program, arg.data(), nullptr};
    if (NotesInitExtended(2, argv) != NOERROR)
        return 1;
    const std::string docSet = std::string(TALVEX_BIN_DIR) + "/vhxconfigwizard.cfg";

    // Two equal sets of databases: the documents the updater adds do not enlarge the ones the
    // direct writes go to.
    std::vector<std::string> partitions, direct;
    for (int p = 0; p < kPartitions; ++p) {
        partitions.push_back(dir + "/p" + std::to_string(p));
        direct.push_back(dir + "/d" + std::to_string(p));
        MakeConfigDatabase(partitions.back() + "/Talvex/VHX53_Config.nsf");
        MakeConfigDatabase(direct.back() + "/Talvex/VHX53_Config.nsf");
    }
    CCWSettings settings;
    settings.m_wOptions = CW_OPTION_ONACCESS | CW_OPTION_ONDEMAND;
    settings.m_nOnAccessLevel = settings.m_nOnDemandLevel = 1;

    auto start = std::chrono::steady_clock::now();
    CCWDatabaseUpd updater;
    for (const std::string& p : partitions) {
        // UpdateBase runs only if Initialise succeeded. The one updater serves the partitions in
        // turn, with UnInitialise closing each round before the next Initialise.
        if (updater.Initialise(p, p + "/Talvex/VHX53_Config.nsf", docSet, "CN=Srv1/O=Org1", &settings) !=
                NOERROR ||
            updater.UpdateBase() != NOERROR)
            return 1;
        updater.UnInitialise();
    }
    const double wizard = Seconds(start);

    // Loading the document set is timed here too, once for the four partitions.
    start = std::chrono::steady_clock::now();
    CCWDocumentTable table;
    if (!table.LoadDocumentSet(CVH_UT_String(docSet.c_str())))
        return 1;
    for (const std::string& p : direct)
        CreateDirectly(p + "/Talvex/VHX53_Config.nsf", table);
    const double plain = Seconds(start);
    benchperf::PrintPerf("configwizard.updatebase_4x1000_vs_direct", wizard, "s", plain, "<=3");

    // A 10,000-entry view searched by one item, next to the formula search of the same documents.
    DBHANDLE db = NULLHANDLE;
    // A relative name is resolved against the Directory set in notes.ini, so this file lies in the
    // temporary directory and goes with it at the end.
    if (NSFDbCreate("search.nsf", DBCLASS_NOTEFILE, TRUE) != NOERROR ||
        NSFDbOpen("search.nsf", &db) != NOERROR)
        return 1;
    AddNote(db,
            {{VIEW_TITLE_ITEM, "(Servers)"},
             {VIEW_FORMULA_ITEM, "SELECT Form = \"VHXConfig\""},
             {VIEW_SORT_COLUMNS_ITEM, "SS_ServerName"}},
            NOTE_CLASS_VIEW);
    // Entries 0, 100, up to 9900 are named Srv1. The others carry their own number, as in Other57,
    // and cannot match.
    for (int i = 0; i < kViewEntries; ++i)
        AddNote(db, {{"Form", "VHXConfig"},
                     {"SS_ServerName", i % 100 == 0 ? "Srv1" : "Other" + std::to_string(i)}});
    // The clock covers constructing the search and choosing the view as well as the lookup itself.
    start = std::chrono::steady_clock::now();
    CDocumentSearch search(db);
    search.SetView(1, "(Servers)");
    search.FindByFieldValue("SS_ServerName", "Srv1", false);
    const double found = Seconds(start);
    if (search.Found().size() != kViewEntries / 100)
        return 1;

    // Compiling the formula counts towards the baseline. Its Form test repeats the view's
    // selection, so both searches choose among the same documents.
    start = std::chrono::steady_clock::now();
    const char* formula = "SELECT Form = \"VHXConfig\" & SS_ServerName = \"Srv1\"";
    FORMULAHANDLE compiled = NULLHANDLE;
    WORD length = 0;
    STATUS error = 0;
    WORD line = 0, column = 0, offset = 0, errorLength = 0;
    if (NSFFormulaCompile(nullptr, 0, formula, static_cast<WORD>(strlen(formula)), &compiled, &length, &error,
                          &line, &column, &offset, &errorLength) != NOERROR)
        return 1;
    size_t matches = 0;
    // The lambda captures nothing, so that it converts to the plain callback pointer; the counter
    // travels through the void* argument instead. Returning NOERROR lets the search go on to the
    // next match.
    NSFSearch(
        db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* p, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS {
            ++*static_cast<size_t*>(p);
            return NOERROR;
        },
        &matches, nullptr);
    const double searched = Seconds(start);
    // The compiled formula is a memory handle owned by the caller, needed until NSFSearch returns.
    OSMemFree(compiled);
    benchperf::PrintPerf("configwizard.findbyfieldvalue_10000_vs_nsfsearch", found, "s", searched, "<=2");
    // The database is closed before the runtime ends, and the files are removed last, when nothing
    // holds them open.
    NSFDbClose(db);
    NotesTerm();
    std::filesystem::remove_all(dir);
    return matches == kViewEntries / 100 ? 0 : 1;
}

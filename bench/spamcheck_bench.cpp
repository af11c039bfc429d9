// Clean held messages through ScanForSpam (a session per message: the note opened and loaded, its scan
// text built and scored, the result headers written and the note saved, the shared counters), next to
// BuildScanText and ScanText alone on the same messages, opened once; and the check of messages it
// leaves as they were (no result headers configured), which writes nothing.
#include <benchmark/benchmark.h>
#include "aim_report.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "docscan/CVH_NS_ScanSession.h"
#include "antispam/CVH_NS_ScanSpamData.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "base/diag/CVH_UT_Session.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"
#include "testsupport/mail_sample.h"
#include "testsupport/temp_instance.h"

namespace {

// Builds one shared world on first use: a temporary instance with the spam engine's files, two
// engines that differ in a single setting, and a mail box of held messages made from one sample
// mail. Check takes one message through a complete scan session and tells whether it was scored.
// Two benchmarks run Check with different engines and messages, and the third calls the engine's
// text building and scoring directly on notes it keeps open. main passes the results to a report
// that sets the first two against the third.
constexpr int kMessages = 400; // a checked message is no candidate again: each is checked once
constexpr int kUnchanged = 16; // never written, so each stays a candidate

// Members are destroyed in reverse order: the engines go before the messages object whose pointer
// they were given, and the temporary instance goes last. The constructor fills them in the order
// they depend on each other.
struct World {
    std::unique_ptr<testsupport::TempInstance> instance;
    std::unique_ptr<CVH_UT_MsgString> messages;
    std::unique_ptr<CVH_UT_ScanSpam> spam;
    std::unique_ptr<CVH_UT_ScanSpam> quietSpam; // the same engine without result headers for clean mail
    CVH_UT_SpamStats stats;
    CVH_CM_Config settings;
    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> notes;
    std::vector<NOTEID> unchanged;

    World() {
        instance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                                  {"TALVEX_DBDIRECTORY", "talvex"},
                                  {"TALVEX_ZBX_REPOSITORY", "zbxrepo.nsf"}});
        namespace fs = std::filesystem;
        fs::path engineDir = fs::path(instance->dataDir()) / "antispam";
        fs::create_directories(engineDir);
        // The library and rules are linked into the instance rather than copied. The directory
        // must exist first, and a failing file system call here throws and ends the set-up.
        fs::create_symlink(fs::path(TALVEX_BIN_DIR) / "antispam" / "libspamassassin.so",
                           engineDir / "libspamassassin.so");
        fs::create_directory_symlink(fs::path(TALVEX_BIN_DIR) / "antispam" / "Rules", engineDir / "Rules");
        messages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
        spam = Engine(engineDir.string(), true);
        quietSpam = Engine(engineDir.string(), false);
        stats.Open();
        // The path joins the directory and repository names given to the instance above; the two
        // places must be changed together.
        NSFDbCreate("talvex/zbxrepo.nsf", 1, FALSE);
        NSFDbCreate("mail.box", 1, FALSE);
        NSFDbOpen("mail.box", &db);
        std::string ham = testsupport::ReadMailSample("ham.eml");
        CVH_UT_MailBox box(nullptr, nullptr);
        for (int m = 0; m < kMessages + kUnchanged; ++m) {
            NOTEHANDLE note = NULLHANDLE;
            NSFNoteCreate(db, &note);
            testsupport::AppendInternetMail(note, ham);
            NSFItemSetText(note, "SendTo", "John Doe/Org1", MAXWORD);
            // Done before the update, so that what it sets on the note is saved with it.
            box.HoldMail(note);
            NSFNoteUpdate(note, 0);
            NOTEID id = 0;
            // Read after the update, because a new note has no ID until it is first saved. The
            // first 400 IDs go to notes and the last 16 to unchanged.
            NSFNoteGetInfo(note, _NOTE_ID, &id);
            (m < kMessages ? notes : unchanged).push_back(id);
            NSFNoteClose(note);
        }
    }

    // Needs messages to be set already. Both engines get the same three settings; headers adds a
    // fourth, which is the only difference between them.
    std::unique_ptr<CVH_UT_ScanSpam> Engine(const std::string& dir, bool headers) {
        auto engine = std::make_unique<CVH_UT_ScanSpam>(messages.get());
        engine->Initialise(CVH_UT_String((dir + "/").c_str()), FALSE);
        auto* doc = new CVH_CM_Config();
        std::vector<std::pair<const char*, const char*>> values = {
            {"AS_Enabled", "1"}, {"AS_MarkToleranceLevel", "3"}, {"AS_DiscardToleranceLevel", "3"}};
        if (headers)
            values.push_back({"AS_EmailPassedThrough", "1"});
        for (const auto& [name, value] : values) {
            CVH_UT_String text(value);
            CVH_UT_String* items[] = {&text};
            doc->AppendItem(new CVH_CM_Item(CVH_UT_String(name), CM_ITEM_TEXT, items, 1));
        }
        engine->SetServerLists(doc);
        return engine;
    }
};

// The first benchmark to ask for the world builds it ahead of its timed loop, so the set-up is not
// measured.
World& TheWorld() {
    static World world;
    return world;
}

// One session's check of a held message; whether it was scored.
bool Check(World& w, CVH_UT_ScanSpam* engine, NOTEID id) {
    // A new session for each check keeps its creation and deletion inside the measured time. The
    // message, common data and settings must all be in place before ScanForSpam runs.
    CVH_NS_ScanSession* session = CVH_NS_ScanSession::NewScanSession();
    session->Initialise(w.messages.get(), &NSFNoteOpenExt, &NSFNoteExtractWithCallback, 1024);
    session->SetScannerObject(w.db, id);
    session->SetCommonData(4, nullptr, nullptr, nullptr);
    session->SetAVConfig(w.settings, nullptr, nullptr);
    // Starts at zero, so a scan that ends before scoring counts as not scored.
    int scanned = 0;
    session->ScanForSpam(engine, &w.stats, &scanned);
    CVH_NS_ScanSession::DeleteScanSession(session);
    return scanned != 0;
}

void BM_ScanForSpam(benchmark::State& state) {
    World& w = TheWorld();
    size_t next = 0;
    for (auto _ : state) {
        // Stops instead of starting over, as a message that was checked once would not be scored
        // again. The loop has to be left explicitly after SkipWithError.
        if (next == w.notes.size()) {
            state.SkipWithError("no unchecked message left");
            break;
        }
        if (!Check(w, w.spam.get(), w.notes[next++]))
            state.SkipWithError("the message was not scored");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ScanForSpamUnchanged(benchmark::State& state) {
    World& w = TheWorld();
    size_t next = 0;
    // Going round the 16 messages works for whatever iteration count the library picks, since this
    // engine leaves them as they were.
    for (auto _ : state)
        if (!Check(w, w.quietSpam.get(), w.unchanged[next++ % w.unchanged.size()]))
            state.SkipWithError("the message was not scored");
    state.SetItemsProcessed(state.iterations());
}

void BM_ScanTextAlone(benchmark::State& state) {
    World& w = TheWorld();
    std::vector<NOTEHANDLE> open;
    // Opened ahead of the loop and closed after it, so the measured time holds no note access of
    // that kind.
    for (size_t i = 0; i < 16; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteOpen(w.db, w.notes[i], 0, &note);
        open.push_back(note);
    }
    size_t next = 0;
    for (auto _ : state) {
        char* text = nullptr;
        CVH_NS_ScanSpamData data;
        // ScanText runs only if the text was built.
        if (w.spam->BuildScanText(open[next++ % open.size()], &text) != NOERROR ||
            w.spam->ScanText(text, &data) != NOERROR)
            state.SkipWithError("the message was not scored");
        // The text belongs to the caller and is released on each pass; it starts as null, which
        // free accepts.
        std::free(text);
    }
    for (NOTEHANDLE note : open)
        NSFNoteClose(note);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// A fixed count keeps the library from trying growing counts, which would use up the messages: 400
// / 2 = 200 iterations take half of them.
BENCHMARK(BM_ScanForSpam)->Unit(benchmark::kMicrosecond)->Iterations(kMessages / 2);
BENCHMARK(BM_ScanForSpamUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanTextAlone)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // The names must match what the library reports. A fixed count becomes part of the name, so a
    // change of kMessages also changes the 200 here.
    return aimreport::Main(
        argc, argv,
        {{"BM_ScanForSpam/iterations:200", "BM_ScanTextAlone", 1.5, "spamcheck.held_message_vs_scan_text"},
         {"BM_ScanForSpamUnchanged", "BM_ScanTextAlone", 1.5, "spamcheck.unchanged_message_vs_scan_text"}});
}

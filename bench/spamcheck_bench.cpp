// Clean held messages through ScanForSpam (a session per message: the note opened and loaded, its scan
// text built and scored, the result headers written and the note saved, the shared counters), next to
// BuildScanText and ScanText alone on the same messages, opened once.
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

constexpr int kMessages = 400; // a checked message is no candidate again: each is checked once

struct World {
    std::unique_ptr<testsupport::TempInstance> instance;
    std::unique_ptr<CVH_UT_MsgString> messages;
    std::unique_ptr<CVH_UT_ScanSpam> spam;
    CVH_UT_SpamStats stats;
    CVH_CM_Config settings;
    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> notes;

    World() {
        instance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                                  {"TALVEX_DBDIRECTORY", "talvex"},
                                  {"TALVEX_ZBX_REPOSITORY", "zbxrepo.nsf"}});
        namespace fs = std::filesystem;
        fs::path engineDir = fs::path(instance->dataDir()) / "antispam";
        fs::create_directories(engineDir);
        fs::create_symlink(fs::path(TALVEX_BIN_DIR) / "antispam" / "libspamassassin.so",
                           engineDir / "libspamassassin.so");
        fs::create_directory_symlink(fs::path(TALVEX_BIN_DIR) / "antispam" / "Rules", engineDir / "Rules");
        messages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
        spam = std::make_unique<CVH_UT_ScanSpam>(messages.get());
        spam->Initialise(CVH_UT_String((engineDir.string() + "/").c_str()), FALSE);
        auto* doc = new CVH_CM_Config();
        for (const auto& [name, value] : {std::pair{"AS_Enabled", "1"},
                                          {"AS_MarkToleranceLevel", "3"},
                                          {"AS_DiscardToleranceLevel", "3"},
                                          {"AS_EmailPassedThrough", "1"}}) {
            CVH_UT_String text(value);
            CVH_UT_String* values[] = {&text};
            doc->AppendItem(new CVH_CM_Item(CVH_UT_String(name), CM_ITEM_TEXT, values, 1));
        }
        spam->SetServerLists(doc);
        stats.Open();
        NSFDbCreate("talvex/zbxrepo.nsf", 1, FALSE);
        NSFDbCreate("mail.box", 1, FALSE);
        NSFDbOpen("mail.box", &db);
        std::string ham = testsupport::ReadMailSample("ham.eml");
        CVH_UT_MailBox box(nullptr, nullptr);
        for (int m = 0; m < kMessages; ++m) {
            NOTEHANDLE note = NULLHANDLE;
            NSFNoteCreate(db, &note);
            testsupport::AppendInternetMail(note, ham);
            NSFItemSetText(note, "SendTo", "John Doe/Org1", MAXWORD);
            box.HoldMail(note);
            NSFNoteUpdate(note, 0);
            NOTEID id = 0;
            NSFNoteGetInfo(note, _NOTE_ID, &id);
            notes.push_back(id);
            NSFNoteClose(note);
        }
    }
};

World& TheWorld() {
    static World world;
    return world;
}

void BM_ScanForSpam(benchmark::State& state) {
    World& w = TheWorld();
    size_t next = 0;
    for (auto _ : state) {
        if (next == w.notes.size()) {
            state.SkipWithError("no unchecked message left");
            break;
        }
        CVH_NS_ScanSession* session = CVH_NS_ScanSession::NewScanSession();
        session->Initialise(w.messages.get(), &NSFNoteOpenExt, &NSFNoteExtractWithCallback, 1024);
        session->SetScannerObject(w.db, w.notes[next++]);
        session->SetCommonData(4, nullptr, nullptr, nullptr);
        session->SetAVConfig(w.settings, nullptr, nullptr);
        int scanned = 0;
        session->ScanForSpam(w.spam.get(), &w.stats, &scanned);
        CVH_NS_ScanSession::DeleteScanSession(session);
        if (!scanned)
            state.SkipWithError("the message was not scored");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ScanTextAlone(benchmark::State& state) {
    World& w = TheWorld();
    std::vector<NOTEHANDLE> open;
    for (size_t i = 0; i < 16; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteOpen(w.db, w.notes[i], 0, &note);
        open.push_back(note);
    }
    size_t next = 0;
    for (auto _ : state) {
        char* text = nullptr;
        CVH_NS_ScanSpamData data;
        if (w.spam->BuildScanText(open[next++ % open.size()], &text) != NOERROR ||
            w.spam->ScanText(text, &data) != NOERROR)
            state.SkipWithError("the message was not scored");
        std::free(text);
    }
    for (NOTEHANDLE note : open)
        NSFNoteClose(note);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ScanForSpam)->Unit(benchmark::kMicrosecond)->Iterations(kMessages / 2);
BENCHMARK(BM_ScanTextAlone)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return aimreport::Main(argc, argv, {{"BM_ScanForSpam/iterations:200", "BM_ScanTextAlone", 1.5}});
}

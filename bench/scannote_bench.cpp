// Clean held messages through ScanObject (a session per message in the worker's order: the mail
// fields, the item load, three attachments scanned, the stamp and the release saved; a clean note needs
// no quarantine database), next to the same messages opened and their attachments taken along the road
// of one object alone (a session per message, extraction, the engine call, the post-scan step).
#include <benchmark/benchmark.h>
#include "aim_report.h"
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "docscan/CVH_NS_ScanSession.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/store/CVH_UT_Item.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/attach.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "docscan/testing/session_access.h"
#include "testsupport/temp_instance.h"

namespace {

// The benchmarks take the messages in turn, so this sets how many iterations pass before a note
// comes round again.
constexpr int kMessages = 16;

// Configuration with just two text items, filled in when the object is built. The first letter of
// the name picks the value: WhatToScan gets "F" and ScanAllAttachments gets "A".
class Settings : public CVH_CM_Config {
  public:
    Settings() {
        for (const char* name : {"WhatToScan", "ScanAllAttachments"}) {
            CVH_UT_String text(name[0] == 'W' ? "F" : "A");
            CVH_UT_String* values[] = {&text};
            AppendItem(new CVH_CM_Item(CVH_UT_String(name), CM_ITEM_TEXT, values, 1));
        }
    }
};

// What both benchmarks share: the instance, the engine and the held notes. Members are destroyed
// in reverse order, so the engine goes before the messages object whose pointer it was given, and
// the instance goes last.
struct World {
    std::unique_ptr<testsupport::TempInstance> instance;
    std::unique_ptr<CVH_UT_MsgString> messages;
    CVH_UT_Corvane engine;
    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> notes;

    World() {
        // Comes first because the scan directory, the databases and the source file below all need
        // the instance in place.
        instance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                                  {"TALVEX_DBDIRECTORY", "talvex"},
                                  {"TALVEX_VHX_LOGDB", "vhxlog.nsf"},
                                  {"TALVEX_VHX_QUARANTINEDB", "vhxquar.nsf"}});
        std::string scan = instance->dataDir() + "/scan";
        ::mkdir(scan.c_str(), 0700);
        // Set here and not among the ini lines above, because the path is known only once the
        // instance has a data directory.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_SCAN_DIR"),
                                            CVH_UT_String(scan.c_str()));
        messages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
        engine.Initialise(CVH_UT_String(TALVEX_BIN_DIR "/engine/txscan32.dll"), messages.get(), nullptr);
        NSFDbCreate("talvex/vhxquar.nsf", 1, FALSE);
        NSFDbCreate("mail.box", 1, FALSE);
        NSFDbOpen("mail.box", &db);
        // The fixed seed gives the same attachment bytes on every run, so that timings can be
        // compared.
        std::mt19937 rng(11);
        CVH_UT_MailBox box(nullptr, nullptr);
        for (int m = 0; m < kMessages; ++m) {
            NOTEHANDLE note = NULLHANDLE;
            NSFNoteCreate(db, &note);
            NSFItemSetText(note, "Form", "Memo", MAXWORD);
            NSFItemSetText(note, "From", "Jane Doe/Org1", MAXWORD);
            NSFItemSetText(note, "SendTo", "John Doe/Org1", MAXWORD);
            NSFItemSetText(note, "Subject", "Quarterly figures", MAXWORD);
            NSFItemSetText(note, "Body", "Please find the figures attached.", MAXWORD);
            for (int a = 0; a < 3; ++a) {
                // 20 << 10 is 20480 bytes. Three attachments on each of 16 messages make 48 files,
                // 960 KB in all.
                std::string bytes(20 << 10, '\0');
                // The literal has 28 characters before its terminator (26 letters, a space and a
                // newline), so the index 0 to 27 never picks the zero byte. Change the literal and
                // the 28 has to change with it.
                for (char& c : bytes)
                    c = static_cast<char>("abcdefghij klmnopqrstuvwxyz\n"[rng() % 28]);
                std::string source = instance->dataDir() + "/source.txt";
                // One source file is rewritten for each attachment. The temporary stream closes at
                // the end of the statement, so the bytes are on disk when the attach call reads
                // them.
                std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
                std::string name = "part" + std::to_string(a) + ".txt";
                NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), name.c_str(), 0);
            }
            // Done on the open note before the update, so that what it sets is saved together with
            // the items and attachments.
            box.HoldMail(note);
            NSFNoteUpdate(note, 0);
            NOTEID id = 0;
            // Asked for after the update, because a new note gets its ID only when it is first
            // saved.
            NSFNoteGetInfo(note, _NOTE_ID, &id);
            notes.push_back(id);
            NSFNoteClose(note);
        }
    }
};

// Built on the first call and then shared. Both benchmarks call it before their loops, so the
// setup stays out of the timings.
World& TheWorld() {
    static World world;
    return world;
}

// Prepares a session for one note; the caller has to give it back through DeleteScanSession. The
// engine must already be initialised, since its entry point and handle are passed on here. The
// 1024 is the in-memory limit in KB, well above the 20 KB attachments.
CVH_NS_ScanSession* NewSession(World& w, Settings& settings, NOTEID id) {
    CVH_NS_ScanSession* session = CVH_NS_ScanSession::NewScanSession();
    session->Initialise(w.messages.get(), &NSFNoteOpenExt, &NSFNoteExtractWithCallback, 1024);
    session->SetScanEngine(w.engine.GetScanEntryPoint(), w.engine.GetEngineHandle(), w.engine.GetDatVersion(),
                           w.engine.GetEngineVersion());
    session->SetScannerObject(w.db, id);
    session->SetCommonData(4, nullptr, nullptr, nullptr);
    session->SetAVConfig(settings, nullptr, nullptr);
    return session;
}

// Statistics callback: copies the untyped block into a local structure, then stores the file count
// in the DWORD behind context. It assigns and does not add, so the last call decides the value.
WORD Count(WORD, void* statistics, void* context) {
    SCAN_STATISTICS stats;
    std::memcpy(&stats, statistics, sizeof stats);
    *static_cast<DWORD*>(context) = stats.dwFilesScanned;
    return 0;
}

// Creating, preparing and deleting the session are inside the loop and so part of the time per
// message.
void BM_ScanObject(benchmark::State& state) {
    World& w = TheWorld();
    Settings settings;
    size_t next = 0;
    for (auto _ : state) {
        // Iterations 0 to 15 take each note once and iteration 16 starts again at the first, so
        // later rounds scan notes that ScanObject has already handled.
        NOTEID id = w.notes[next++ % w.notes.size()];
        CVH_NS_ScanSession* session = NewSession(w, settings, id);
        DWORD scanned = 0;
        // Registered before the scan so that its statistics arrive. The counter lives for one
        // iteration only, and the session is deleted before it goes out of scope.
        session->RegisterCallback(&Count, &scanned);
        session->ScanObject();
        CVH_NS_ScanSession::DeleteScanSession(session);
        // Each message carries three attachments. Any other count would mean less or different
        // work was timed, so the benchmark is marked as failed.
        if (scanned != 3)
            state.SkipWithError("the message was not scanned whole");
    }
    state.SetItemsProcessed(state.iterations());
}

// The baseline opens the note itself and drives Decide and ScanOneFile through the test access,
// without calling ScanObject. It also pays for one session per message, so that cost is on both
// sides of the ratio.
void BM_ObjectRoadAlone(benchmark::State& state) {
    World& w = TheWorld();
    Settings settings;
    size_t next = 0;
    for (auto _ : state) {
        NOTEID id = w.notes[next++ % w.notes.size()];
        CVH_NS_ScanSession* session = NewSession(w, settings, id);
        CVH_NS_ScanSessionTestAccess access(session);
        CVH_UT_Note note;
        note.Open(w.db, id, 0);
        // Needs the open note, and has to run before the loop below reads the attachment count and
        // pointers.
        note.LoadItems(VH_ITEMS_ALL, CVH_UT_String());
        for (WORD i = 0; i < note.m_numAttachments; ++i) {
            CVH_UT_Item* attachment = note.m_pAttachments[i];
            CVH_NS_ScanData object(VH_OBJ_FILE);
            object.m_strObjectName = object.m_strSourceName = attachment->m_sTextValue;
            WORD status = 0;
            // ScanOneFile runs only if Decide accepts the object. A refusal or a nonzero result
            // fails the benchmark, so skipped work cannot pass for a fast baseline.
            if (!access.Decide(object, attachment, "txt", &status) ||
                access.ScanOneFile(object, attachment) != 0)
                state.SkipWithError("the attachment did not come out clean");
        }
        note.Close();
        CVH_NS_ScanSession::DeleteScanSession(session);
    }
    // An item is a message, not an attachment, as in the other benchmark, so the two rates compare
    // directly.
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ScanObject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjectRoadAlone)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // The two names must match the functions registered above, since BENCHMARK uses the function
    // name as the benchmark's name.
    return aimreport::Main(
        argc, argv,
        {{"BM_ScanObject", "BM_ObjectRoadAlone", 1.5, "scannote.held_message_vs_attachment_road"}});
}

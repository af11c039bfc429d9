// A scanner process for the end-to-end test: eight sessions in eight threads extract the attachments of
// the notes they are given into the one scan directory at the same time, each checking that the file
// it got holds its own attachment's bytes, and report the temporary names they were given.
//   child_extract =<notes.ini> <database> <file of note ids, one a line> <part 0 or 1>
// The process takes every second note of the file, from its part on.
// Waits for "go" on its standard input; prints "name <path>" per extraction, then "done <failures>".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "docscan/CVH_NS_ScanSession.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/notesrt.h"
#include "docscan/testing/session_access.h"

namespace {

// Also the stride by which main deals out the notes, so the number of threads and the split change
// together.
constexpr int kThreads = 8;

// Guards both the failure count and standard output, so lines of different threads do not mix.
std::mutex g_outputLock;
int g_failures = 0;

// Any worker may call it. It takes the output lock, so a caller must not hold that lock already.
// The count becomes the number in the closing "done" line.
void Fail(const std::string& why) {
    std::lock_guard lock(g_outputLock);
    ++g_failures;
    std::cout << "failure " << why << std::endl;
}

// Takes the path by value because it rewrites it: scan paths carry backslashes, while the stream
// opens the file with slashes. A file that cannot be opened reads as empty and so fails the
// comparison in Worker.
std::string ReadFile(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void Worker(const char* dbPath, const std::vector<NOTEID>& notes, CVH_UT_MsgString* messages,
            CVH_UT_Corvane* engine) {
    // Each thread has to join the runtime before its first database call. The session object is
    // declared first, so it is destroyed after the other locals of the thread.
    CVH_UT_Session thread;
    if (thread.InitNotesThreadSession() != NOERROR)
        return Fail("thread session");
    // Each thread opens the database for itself and shares no handle with the others.
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(dbPath, &db) != NOERROR)
        return Fail("database");
    CVH_CM_Config config;
    for (NOTEID id : notes) {
        CVH_NS_ScanSession* session = CVH_NS_ScanSession::NewScanSession();
        // An in-memory limit of 0: every attachment takes the disk road.
        if (!session->Initialise(messages, &NSFNoteOpenExt, &NSFNoteExtractWithCallback, 0)) {
            // A session that did not start is still deleted, and the worker goes on with its next
            // note.
            Fail("initialise");
            CVH_NS_ScanSession::DeleteScanSession(session);
            continue;
        }
        session->SetScanEngine(engine->GetScanEntryPoint(), engine->GetEngineHandle(),
                               engine->GetDatVersion(), engine->GetEngineVersion());
        session->SetScannerObject(db, id);
        session->SetCommonData(1, nullptr, nullptr, nullptr);
        session->SetAVConfig(config, nullptr, nullptr);
        CVH_NS_ScanSessionTestAccess access(session);
        {
            // The inner block closes the note before the session that worked on its attachment is
            // deleted.
            CVH_UT_Note note;
            if (note.Open(db, id, 0) != NOERROR || note.LoadItems(VH_ITEMS_ALL, CVH_UT_String()) != NOERROR ||
                note.m_numAttachments != 1) {
                Fail("note " + std::to_string(id));
            } else {
                CVH_UT_Item* attachment = note.m_pAttachments[0];
                CVH_NS_ScanData object(VH_OBJ_FILE);
                object.m_strObjectName = object.m_strSourceName = attachment->m_sTextValue;
                WORD status = 0;
                // An object held in memory counts as a failure, since it would have no temporary
                // file whose name could be tested.
                if (!access.Decide(object, attachment, "txt", &status) || object.m_bMemoryObject) {
                    Fail("extract " + std::to_string(id));
                } else {
                    std::string path = object.m_strScanPath.GetNative();
                    char subject[64] = {};
                    NSFItemGetText(note.GetNoteHandle(), "Subject", subject, sizeof subject - 1);
                    // Matches what the parent test wrote: the note with subject "note 12" has an
                    // attachment reading "attachment of note 12" and a line feed.
                    std::string expected = std::string("attachment of ") + subject + "\n";
                    // Gives other threads a chance to run between extraction and reading, so that
                    // a shared name would show up as foreign bytes.
                    std::this_thread::yield();
                    // Compared before the scan, so the bytes checked are those that the extraction
                    // left.
                    if (ReadFile(path) != expected)
                        Fail("foreign bytes in " + path);
                    if (access.ScanOneFile(object, attachment) != 0)
                        Fail("scan " + path);
                    // Taken after the checks above, because Fail locks the same mutex and would
                    // block for good if this thread already held it.
                    std::lock_guard lock(g_outputLock);
                    std::cout << "name " << path << "\n";
                }
            }
        }
        CVH_NS_ScanSession::DeleteScanSession(session);
    }
    NSFDbClose(db);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: child_extract =<notes.ini> <database> <note id file> <part>\n";
        return 2;
    }
    // The runtime gets the program name and the ini argument; the other arguments are for main
    // alone.
    char* initArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, initArgs) != NOERROR)
        return 3;
    int result = 0;
    {
        // The block ends the life of the messages and the engine before the NotesTerm at the end
        // of main.
        CVH_UT_MsgString messages(VH_MSG_PROG_OA, FALSE, TRUE);
        CVH_UT_Corvane engine;
        CVH_UT_String path;
        if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String("TALVEX_VHX_ENGINE_PATH"), &path) ||
            engine.Initialise(path, &messages, nullptr) != 1) {
            std::cout << "done engine" << std::endl;
            NotesTerm();
            return 4;
        }
        std::vector<NOTEID> mine;
        std::ifstream ids(argv[3]);
        int part = std::atoi(argv[4]);
        unsigned long id = 0;
        // The counter i runs over every id in the file, so part 0 takes the entries 0, 2, 4 and
        // part 1 the entries 1, 3, 5. The two processes share no note.
        for (int i = 0; ids >> id; ++i)
            if (i % 2 == part)
                mine.push_back(static_cast<NOTEID>(id));
        // Sent once the engine is loaded, and flushed, so the parent can wait for both processes
        // and start them together.
        std::cout << "ready" << std::endl;
        std::string line;
        // Blocks until a line arrives or the input ends; the text of the line is not looked at.
        std::getline(std::cin, line);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            std::vector<NOTEID> notes;
            // Deals the notes in turn: of 80 notes, thread 0 gets the indexes 0, 8, 16 up to 72,
            // which makes ten for each thread.
            for (size_t i = static_cast<size_t>(t); i < mine.size(); i += kThreads)
                notes.push_back(mine[i]);
            // The note list is copied into the thread, while the messages and the engine are
            // shared by address. The threads must therefore be joined before either of them goes
            // away.
            threads.emplace_back(Worker, argv[2], notes, &messages, &engine);
        }
        for (auto& t : threads)
            t.join();
        // All workers have ended, so the count can be read without the lock. The parent stops
        // reading at this line.
        std::cout << "done " << g_failures << std::endl;
        result = g_failures == 0 ? 0 : 1;
        engine.Unload();
    }
    NotesTerm();
    return result;
}

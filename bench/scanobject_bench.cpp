// One clean attachment's road through a scanning session (extraction, the engine call with its
// callbacks and I/O, the post-scan step), next to the same attachment extracted by the runtime and
// scanned by the stand-in engine over a bare memory I/O object; and the disk road beside them.
#include <benchmark/benchmark.h>
#include "aim_report.h"
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "docscan/CVH_NS_ScanSession.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/attach.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"
#include "docscan/testing/session_access.h"
#include "testsupport/temp_instance.h"

namespace {

// Shared fixture with one note per attachment size, each holding a single clean.txt. The engine is
// declared after the messages object it is given, so it is destroyed before it.
struct World {
    std::unique_ptr<testsupport::TempInstance> instance;
    std::unique_ptr<CVH_UT_MsgString> messages;
    CVH_UT_Corvane engine;
    DBHANDLE db = NULLHANDLE;
    // Keyed by the attachment size in bytes. Looking up a size that was not prepared would quietly
    // add an entry with note ID 0, so the benchmark arguments must stay among the sizes built
    // below.
    std::map<size_t, NOTEID> notes;

    World() {
        instance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}});
        std::string scan = instance->dataDir() + "/scan";
        ::mkdir(scan.c_str(), 0700);
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_SCAN_DIR"),
                                            CVH_UT_String(scan.c_str()));
        messages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
        engine.Initialise(CVH_UT_String(TALVEX_BIN_DIR "/engine/txscan32.dll"), messages.get(), nullptr);
        NSFDbCreate("bench.nsf", 1, FALSE);
        NSFDbOpen("bench.nsf", &db);
        std::mt19937 rng(7);
        // 1024, 102400 and 10485760 bytes.
        for (size_t size : {size_t(1) << 10, size_t(100) << 10, size_t(10) << 20}) {
            std::string bytes(size, '\0');
            // Indexes 0 to 27 cover the literal's 28 characters without its terminator, so the
            // content is plain text with no zero bytes.
            for (char& c : bytes)
                c = static_cast<char>("abcdefghij klmnopqrstuvwxyz\n"[rng() % 28]);
            std::string source = instance->dataDir() + "/source.txt";
            std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
            NOTEHANDLE note = NULLHANDLE;
            NSFNoteCreate(db, &note);
            NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), "clean.txt", 0);
            NSFNoteUpdate(note, 0);
            // The subscript creates the map entry and the call fills it in. The update has to come
            // first, as an unsaved note has no ID yet.
            NSFNoteGetInfo(note, _NOTE_ID, &notes[size]);
            NSFNoteClose(note);
        }
    }
};

World& TheWorld() {
    static World world;
    return world;
}

// Session and note are set up once, before the loop, so only the decision, the extraction and the
// scan of one attachment are timed. The limit says up to what size, in KB, an object is kept in
// memory.
void SessionRoad(benchmark::State& state, DWORD inMemoryLimitKB) {
    World& w = TheWorld();
    size_t size = static_cast<size_t>(state.range(0));
    CVH_CM_Config config;
    CVH_NS_ScanSession* session = CVH_NS_ScanSession::NewScanSession();
    session->Initialise(w.messages.get(), &NSFNoteOpenExt, &NSFNoteExtractWithCallback, inMemoryLimitKB);
    session->SetScanEngine(w.engine.GetScanEntryPoint(), w.engine.GetEngineHandle(), w.engine.GetDatVersion(),
                           w.engine.GetEngineVersion());
    session->SetScannerObject(w.db, w.notes[size]);
    session->SetCommonData(1, nullptr, nullptr, nullptr);
    session->SetAVConfig(config, nullptr, nullptr);
    CVH_NS_ScanSessionTestAccess access(session);
    CVH_UT_Note note;
    // The session got only the database and the note ID; this second, open note supplies the
    // attachment item that Decide and ScanOneFile take.
    note.Open(w.db, w.notes[size], 0);
    note.LoadItems(VH_ITEMS_ALL, CVH_UT_String());
    CVH_UT_Item* attachment = note.m_pAttachments[0];
    for (auto _ : state) {
        // A fresh object per iteration, so that no status from the previous scan can satisfy the
        // check below.
        CVH_NS_ScanData object(VH_OBJ_FILE);
        object.m_strObjectName = object.m_strSourceName = "clean.txt";
        WORD status = 0;
        // Evaluated left to right: the scan runs only after Decide accepts, and the object's
        // status is read only after a scan that returned 0.
        if (!access.Decide(object, attachment, "txt", &status) ||
            access.ScanOneFile(object, attachment) != 0 || object.m_dwScanStatus != VH_STATUS_NOTHING)
            state.SkipWithError("the attachment did not come out clean");
    }
    state.SetItemsProcessed(state.iterations());
    // Each iteration handles the whole attachment once, so iterations times size gives the
    // throughput.
    state.SetBytesProcessed(state.iterations() * int64_t(size));
    // The attachment pointer came from this note, so the note is closed only after the loop has
    // finished with it.
    note.Close();
    CVH_NS_ScanSession::DeleteScanSession(session);
}

void BM_Session(benchmark::State& state) {
    // 16 * 1024 KB is 16 MB, above the largest attachment of 10 MB, so all three sizes stay in
    // memory.
    SessionRoad(state, 16 * 1024);
}
void BM_SessionDisk(benchmark::State& state) {
    // With a limit of 0 none of the sizes fits in memory, which sends them down the disk road.
    SessionRoad(state, 0);
}

// The runtime's extraction into a buffer and the engine over a memory I/O object that does no more
// than the engine asks.
struct BareObject {
    std::string bytes;
    // Offset of the next read: reset by an open, set by a seek and moved on by each read.
    size_t position = 0;
};

// Serves the engine's I/O from a BareObject. The record's user value leads back to the object,
// data points to the request, and each answer is written into the request's value field while the
// function itself returns 0.
uint32_t BareCallback(void* record, uint16_t event, uint32_t, uintptr_t data) {
    // Only I/O events carry an AV_IOREQUEST in data, so other events must leave before the casts
    // below.
    if (event != AVM_IO)
        return 0;
    auto* object = reinterpret_cast<BareObject*>(static_cast<AV_CALLBACKRECORD*>(record)->userValue);
    auto* r = reinterpret_cast<AV_IOREQUEST*>(data);
    switch (r->wCode) {
    case AVIO_OPEN:
    case AVIO_OPEN_RW:
        // Rewinds, so that an engine opening the object a second time reads from the start again.
        object->position = 0;
        r->value = 1;
        break;
    case AVIO_SIZE:
        r->value = object->bytes.size();
        break;
    case AVIO_FULL_NAME:
        // On entry value holds the address of the buffer for the name; the answer 1 then
        // overwrites it, so the copy has to come first.
        std::strcpy(reinterpret_cast<char*>(r->value), "clean.txt");
        r->value = 1;
        break;
    case AVIO_SEEK_SET:
        // The offset is taken as given, without a check against the size; the read below yields 0
        // bytes when it lies at or past the end.
        object->position = r->value;
        r->value = 1;
        break;
    case AVIO_READ: {
        // The comparison comes first because the subtraction is unsigned and would wrap past the
        // end. With 1024 bytes, position 1000 and a request for 512, n is 24; the position becomes
        // 1024 and the next read returns 0.
        size_t n = object->position < object->bytes.size()
                       ? std::min<size_t>(r->value, object->bytes.size() - object->position)
                       : 0;
        std::memcpy(r->pBuffer, object->bytes.data() + object->position, n);
        object->position += n;
        r->value = n;
        break;
    }
    default:
        // Requests not handled above are answered with 0.
        r->value = 0;
    }
    return 0;
}

// The baseline uses no session: the runtime extracts the attachment into a string and the engine
// scans that string through BareCallback. Note and attachment are prepared before the loop, as in
// SessionRoad.
void BM_Bare(benchmark::State& state) {
    World& w = TheWorld();
    size_t size = static_cast<size_t>(state.range(0));
    CVH_UT_Note note;
    note.Open(w.db, w.notes[size], 0);
    note.LoadItems(VH_ITEMS_ALL, CVH_UT_String());
    CVH_UT_Item* attachment = note.m_pAttachments[0];
    for (auto _ : state) {
        BareObject object;
        // The size is known, so one allocation up front spares the appends below from growing the
        // string, and copying it, again and again.
        object.bytes.reserve(size);
        // The data may arrive in several pieces, so each is appended. The lambda captures nothing,
        // which lets it convert to a plain function pointer; the string travels through the
        // context argument instead.
        NSFNoteExtractWithCallback(
            note.GetNoteHandle(), attachment->m_bidItem, nullptr, 0,
            [](const BYTE* data, DWORD length, void* context) -> STATUS {
                static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
                return NOERROR;
            },
            &object.bytes);
        // The user value is the object's address, which BareCallback gets back as userValue. The
        // entries point at locals of this iteration, so they are good only for the call below.
        AV_PARAM entries[] = {{AV_PARAM_SIZE, AVP_SCAN, 0, 0},
                              {AV_PARAM_SIZE, AVP_USER_VALUE, 8, reinterpret_cast<uintptr_t>(&object)},
                              {AV_PARAM_SIZE, AVP_CALLBACK, 4, reinterpret_cast<uintptr_t>(&BareCallback)},
                              {AV_PARAM_SIZE, AVP_IOOBJECT, 0, 1}};
        // The 4 is the number of entries above and has to change with them.
        AV_PARAMETERS params{AV_PARAMETERS_SIZE, 4, entries};
        AV_SCANRESULT result{};
        // The braces zero the whole result, so the size must be filled in afterwards and before
        // the call.
        result.wSize = AV_SCANRESULT_SIZE;
        if (w.engine.GetScanEntryPoint()(w.engine.GetEngineHandle(), &params, &result) != 0 ||
            result.dwInfected != 0)
            state.SkipWithError("the engine failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}

} // namespace

// The arguments must be sizes that World prepared. They also become part of the names, such as
// BM_Session/1024, which main puts together again as text.
BENCHMARK(BM_Session)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionDisk)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    std::vector<aimreport::Aim> aims;
    // Only the first element names its type; the other two braces take it from there. The sizes
    // are the decimal forms of 1 << 10, 100 << 10 and 10 << 20, as they appear in the benchmark
    // names.
    for (auto [size, label] : {std::pair{"1024", "1kb"}, {"102400", "100kb"}, {"10485760", "10mb"}}) {
        const std::string bare = std::string("BM_Bare/") + size;
        // For the first size this pairs BM_Session/1024 with BM_Bare/1024 at 1.25, labelled
        // scanobject.memory_1kb_vs_bare_engine.
        aims.push_back({std::string("BM_Session/") + size, bare, 1.25,
                        std::string("scanobject.memory_") + label + "_vs_bare_engine"});
        // The disk road is set against the same bare run, with 0 in the place where the memory
        // road has 1.25.
        aims.push_back({std::string("BM_SessionDisk/") + size, bare, 0,
                        std::string("scanobject.disk_") + label + "_vs_bare_engine"});
    }
    return aimreport::Main(argc, argv, aims);
}

/*
 * Carries out log database calls that arrive over COM, and runs the server process that hosts
 * them. A client first attaches a pair of streams or a pair of shared memory blocks; the pair
 * attached last is the one that requests are read from and replies written to. Calls that start
 * from a query go through OnQuery, which reads the query and finds the database, and calls on an
 * open record set go through OnRecordSet, which finds the set by handle and owner. Both run inside
 * Guarded, which turns exceptions into HRESULTs. Writers from one factory share a single OpenLogs
 * while at least one of them lives.
 */
#include "daowriter/dao_writerger.h"

#include "logcommon/com_registration.h"
#include "logcommon/transfer_block.h"
#include "logcommon/trace.h"
#include "winrt/kernel.h"
#include "winrt/winuser.h"

#include "plutf/utf.h"

namespace daowriter {

using logcommon::ArchiveReader;
using logcommon::ArchiveWriter;
using logcommon::CAbstractQuery;
using logcommon::CProperties;
namespace block = logcommon::block;

namespace {

using Query = std::unique_ptr<CAbstractQuery>;

std::string Utf8(const WCHAR* text) {
    return text ? plutf::Utf8FromUtf16(std::u16string_view(text)) : std::string();
}

// The handle travels as a 32-bit LONG. Going through uint32_t stops sign extension on a 64-bit
// build: -2 becomes 0xFFFFFFFE, not 0xFFFFFFFFFFFFFFFE.
HANDLE HandleOf(LONG value) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
}

// A mapped view that is unmapped and whose handle is closed when it goes.
class OverflowView {
  public:
    // Takes ownership of the handle even when nothing is mapped. A length that ends before the
    // archive begins leaves the view null, so view() has to be checked before reading.
    OverflowView(HANDLE mapping, uint32_t length) : mapping_(mapping) {
        if (length >= block::kOverflowArchiveAt) {
            view_ = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, length));
        }
        length_ = view_ ? length : 0;
    }
    ~OverflowView() {
        if (view_) {
            UnmapViewOfFile(view_);
        }
        CloseHandle(mapping_);
    }
    OverflowView(const OverflowView&) = delete;
    OverflowView& operator=(const OverflowView&) = delete;
    const uint8_t* view() const { return view_; }
    uint32_t length() const { return length_; }

  private:
    HANDLE mapping_;
    const uint8_t* view_ = nullptr;
    uint32_t length_ = 0;
};

} // namespace

// Clears each member as it goes, so a second call does nothing and AttachSharedMemory can fill the
// block again.
void CDaoWriterger::Block::Release() {
    if (view) {
        UnmapViewOfFile(view);
        view = nullptr;
    }
    if (mapping) {
        CloseHandle(mapping);
        mapping = nullptr;
    }
}

// Without a shared OpenLogs the writer makes one of its own. The server process reference taken
// here is given back in Release once the count reaches zero.
CDaoWriterger::CDaoWriterger(bool offerV2, TraceSink trace, std::shared_ptr<OpenLogs> logs)
    : offerV2_(offerV2), trace_(trace), workspace_(trace),
      logs_(logs ? std::move(logs) : std::make_shared<OpenLogs>(trace)) {
    CoAddRefServerProcess();
}

CDaoWriterger::~CDaoWriterger() {
    // The shared OpenLogs can outlive this writer. Its record sets go now, as no other writer
    // could reach them and a later writer at the same address would pass the owner check.
    logs_->DropOwner(this);
    if (requestStream_) {
        requestStream_->Release();
    }
    if (replyStream_) {
        replyStream_->Release();
    }
    requestBlock_.Release();
    replyBlock_.Release();
}

HRESULT CDaoWriterger::QueryInterface(REFIID iid, void** object) {
    // The accepted ids all get the same pointer, as the newer interface also serves for the older
    // one. With offerV2_ off, a client that asks for IKVGRemoteDBLog2 is turned down and can still
    // ask for the older id.
    if (iid == IID_IUnknown || iid == logcommon::IID_IKVGRemoteDBLog ||
        (offerV2_ && iid == logcommon::IID_IKVGRemoteDBLog2)) {
        *object = static_cast<logcommon::IKVGRemoteDBLog2*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CDaoWriterger::Release() {
    // The count is kept in a local because the object is gone after the delete. The process
    // reference is given back last, after the destructor has dropped what the writer held.
    ULONG left = --count_;
    if (left == 0) {
        delete this;
        CoReleaseServerProcess();
    }
    return left;
}

void CDaoWriterger::Trace(const std::string& line) const {
    if (trace_) {
        trace_(line);
    } else {
        LOG_TRACE("%s", line.c_str());
    }
}

// Work on databases and the workspace runs in here, since a C++ exception must not leave a COM
// method. OperationFailed brings its own HRESULT; a DAO exception is traced and, like anything
// else thrown, becomes E_FAIL.
template <class Body> HRESULT CDaoWriterger::Guarded(Body body) {
    try {
        return body();
    } catch (const OperationFailed& e) {
        return e.result;
    } catch (const dao::CDaoException& e) {
        Trace(std::string("DAO Exception caught ") + e.what() + " (" + std::to_string(e.GetErrorCode()) +
              ")");
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

// On success data and size describe the archive. They point into bytes for a stream or an overflow
// block, but straight into the shared view for an inline request, so bytes must stay alive and the
// block mapped until the reader is done.
bool CDaoWriterger::ReadRequest(std::vector<uint8_t>& bytes, const uint8_t*& data, size_t& size) {
    bytes.clear();
    data = nullptr;
    size = 0;
    if (!sharedMemory_) {
        if (!requestStream_) {
            return false;
        }
        LARGE_INTEGER zero{};
        // Reads from the start, wherever the client left the stream position.
        if (FAILED(requestStream_->Seek(zero, STREAM_SEEK_SET, nullptr))) {
            return false;
        }
        uint8_t buffer[4096];
        ULONG got = 0;
        HRESULT hr;
        // A read of zero bytes is the normal end. A failing read also ends the loop, and the
        // return value below then rejects what was gathered so far.
        while (SUCCEEDED(hr = requestStream_->Read(buffer, sizeof buffer, &got)) && got > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        data = bytes.data();
        size = bytes.size();
        return SUCCEEDED(hr);
    }
    if (!requestBlock_.view) {
        return false;
    }
    const uint8_t* view = requestBlock_.view;
    if (block::Get32(view, block::kPlacementAt) == block::kPlacementInline) {
        // Read in place: the archive ends where its reader stops.
        data = view + block::kRequestArchiveAt;
        size = block::kBlockBytes - block::kRequestArchiveAt;
        return true;
    }
    // The handle is closed on each way out from here on, and the view goes with it, which is why
    // the archive is copied into bytes below.
    OverflowView overflow(HandleOf(static_cast<LONG>(block::Get32(view, block::kOverflowHandleAt))),
                          block::Get32(view, block::kOverflowLengthAt));
    if (!overflow.view()) {
        return false;
    }
    // The length stored in the block counts from the block's start and is cut to what was mapped.
    // With 500 stored and 300 mapped, 300 is used, and the archive is what lies between
    // kOverflowArchiveAt and there.
    uint32_t length = std::min(block::Get32(overflow.view(), block::kLengthAt), overflow.length());
    if (length < block::kOverflowArchiveAt) {
        return false;
    }
    bytes.assign(overflow.view() + block::kOverflowArchiveAt, overflow.view() + length);
    data = bytes.data();
    size = bytes.size();
    return true;
}

bool CDaoWriterger::WriteReply(const std::vector<uint8_t>& bytes) {
    if (!sharedMemory_) {
        if (!replyStream_) {
            return false;
        }
        ULARGE_INTEGER empty{};
        LARGE_INTEGER zero{};
        ULONG written = 0;
        // Emptying the stream first keeps the tail of a longer earlier reply from following a
        // shorter new one. A short write counts as a failure.
        return SUCCEEDED(replyStream_->SetSize(empty)) &&
               SUCCEEDED(replyStream_->Seek(zero, STREAM_SEEK_SET, nullptr)) &&
               SUCCEEDED(replyStream_->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written)) &&
               written == bytes.size();
    }
    // A reply that does not fit is refused whole, never cut.
    if (!replyBlock_.view || bytes.size() > block::kBlockBytes - block::kReplyArchiveAt) {
        Trace("DaoWriter - a reply of " + std::to_string(bytes.size()) +
              " bytes does not fit the reply block");
        return false;
    }
    // The field gets the size of the whole block, whatever the length of this reply.
    block::Put32(replyBlock_.view, block::kLengthAt, block::kBlockBytes);
    std::copy(bytes.begin(), bytes.end(), replyBlock_.view + block::kReplyArchiveAt);
    return true;
}

// Null covers both a request that cannot be read and one that does not load as a query; OnQuery
// turns either into E_FAIL.
std::unique_ptr<CAbstractQuery> CDaoWriterger::ReadQuery() {
    std::vector<uint8_t> bytes;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!ReadRequest(bytes, data, size)) {
        return nullptr;
    }
    // The database runs the query itself: the query needs none of its own.
    auto query = std::make_unique<CAbstractQuery>(nullptr, std::string());
    ArchiveReader in(data, size);
    if (!query->Load(in)) {
        Trace("DaoWriter - the request is no query");
        return nullptr;
    }
    return query;
}

bool CDaoWriterger::WriteValues(const CProperties& values) {
    ArchiveWriter out;
    logcommon::ObjectHeaderWriter headers;
    values.Store(out, headers);
    return WriteReply(out.Bytes());
}

// Runs op only on a record set that this writer opened. The lookup does not open a database, so a
// path without open sets gives E_FAIL, while a handle that is unknown or belongs to another writer
// gives E_HANDLE.
template <class Operation>
HRESULT CDaoWriterger::OnRecordSet(const WCHAR* database, LONG recordSet, Operation op) {
    return Guarded([&]() -> HRESULT {
        // A call that found nothing to work on must not tell the client it was carried out.
        const std::string path = Utf8(database);
        CABDaoRS* set = nullptr;
        switch (logs_->FindRecordSet(path, recordSet, this, &set)) {
        case OpenLogs::Lookup::NoDatabase:
            Trace("DaoWriter - no record set is open on the database (" + path + ")");
            return E_FAIL;
        case OpenLogs::Lookup::NoHandle:
            Trace("DaoWriter - no record set " + std::to_string(recordSet) + " on the database (" + path +
                  ")");
            return E_HANDLE;
        case OpenLogs::Lookup::Found:
            break;
        }
        return op(*set, path);
    });
}

// Both interfaces are fetched before the old pair is released, so a failed call leaves the earlier
// streams in use, and a stream attached twice already has its new reference when the old one goes.
HRESULT CDaoWriterger::AttachStreams(IUnknown* request, IUnknown* reply) {
    IStream* in = nullptr;
    IStream* out = nullptr;
    if (!request || !reply || FAILED(request->QueryInterface(IID_IStream, reinterpret_cast<void**>(&in))) ||
        FAILED(reply->QueryInterface(IID_IStream, reinterpret_cast<void**>(&out)))) {
        if (in) {
            in->Release();
        }
        return E_FAIL;
    }
    if (requestStream_) {
        requestStream_->Release();
    }
    if (replyStream_) {
        replyStream_->Release();
    }
    requestStream_ = in;
    replyStream_ = out;
    sharedMemory_ = false;
    return S_OK;
}

// Takes over both handles, even if mapping fails; they are closed at the next attach or in the
// destructor. They have to be valid in this process already.
HRESULT CDaoWriterger::AttachSharedMemory(LONG requestBlock, LONG replyBlock) {
    requestBlock_.Release();
    replyBlock_.Release();
    requestBlock_.mapping = HandleOf(requestBlock);
    replyBlock_.mapping = HandleOf(replyBlock);
    requestBlock_.view =
        static_cast<uint8_t*>(MapViewOfFile(requestBlock_.mapping, FILE_MAP_READ, 0, 0, block::kBlockBytes));
    replyBlock_.view =
        static_cast<uint8_t*>(MapViewOfFile(replyBlock_.mapping, FILE_MAP_WRITE, 0, 0, block::kBlockBytes));
    // Set before the views are checked: after a failed mapping, a null view makes the request or
    // reply fail instead of going back to earlier streams.
    sharedMemory_ = true;
    if (!requestBlock_.view || !replyBlock_.view) {
        Trace("DaoWriter - the shared blocks cannot be mapped");
        return E_HANDLE;
    }
    return S_OK;
}

HRESULT CDaoWriterger::GetServerProcessId(LONG* processId) {
    *processId = static_cast<LONG>(GetCurrentProcessId());
    return S_OK;
}

HRESULT CDaoWriterger::CreateWorkspace(const WCHAR* name, const WCHAR* user, const WCHAR* password) {
    return Guarded([&]() -> HRESULT {
        workspace_.Create(Utf8(name), Utf8(user), Utf8(password));
        return S_OK;
    });
}

// Common path of the calls that start from a query. Finding the database may open or create it, so
// a call can have that effect even if op then fails.
template <class Operation> HRESULT CDaoWriterger::OnQuery(const WCHAR* database, Operation op) {
    return Guarded([&]() -> HRESULT {
        // The request first: an overflow block is closed also when the database fails.
        std::unique_ptr<CAbstractQuery> query = ReadQuery();
        if (!query) {
            return E_FAIL;
        }
        const std::string path = Utf8(database);
        CABDaoDatabase* db = logs_->Find(path);
        if (!db) {
            return E_FAIL;
        }
        return op(*db, query, path);
    });
}

HRESULT CDaoWriterger::Execute(const WCHAR* database) {
    return OnQuery(database, [](CABDaoDatabase& db, Query& query, const std::string&) {
        return db.Execute(query.get());
    });
}

HRESULT CDaoWriterger::DeleteRecords(const WCHAR* database) {
    return OnQuery(database, [](CABDaoDatabase& db, Query& query, const std::string&) {
        return db.DeleteRecords(query.get());
    });
}

// A failed add leaves as an exception, which Guarded turns into an HRESULT, so value is written
// only after success.
HRESULT CDaoWriterger::AddRecordGetValue(const WCHAR* database, const WCHAR* field, LONG* value) {
    return OnQuery(database, [&](CABDaoDatabase& db, Query& query, const std::string&) -> HRESULT {
        *value = db.AddRecordGetValue(query.get(), Utf8(field));
        return S_OK;
    });
}

// S_FALSE means that no row was found, and value is left untouched. It counts as success, so a
// client has to compare the code itself rather than use SUCCEEDED.
HRESULT CDaoWriterger::LookupValue(const WCHAR* database, const WCHAR* field, LONG* value) {
    return OnQuery(database, [&](CABDaoDatabase& db, Query& query, const std::string&) -> HRESULT {
        int32_t found = 0;
        if (!db.LookupValue(query.get(), Utf8(field), found)) {
            return S_FALSE;
        }
        *value = found;
        return S_OK;
    });
}

HRESULT CDaoWriterger::AddRecord(const WCHAR* database) {
    return OnQuery(database, [&](CABDaoDatabase& db, Query& query, const std::string& path) -> HRESULT {
        HRESULT hr = db.AddRecord(query.get());
        // A full database is moved aside, and the next call for this path starts a new one. The
        // client still gets kDatabaseFull, and the record is not added again here.
        if (hr == logcommon::kDatabaseFull) {
            // The query goes before the database it ran on is destroyed. For the same reason db
            // must not be used after Retire.
            query.reset();
            logs_->Retire(path);
        }
        return hr;
    });
}

HRESULT CDaoWriterger::OpenRecordSet(const WCHAR* database, LONG* recordSet) {
    return OnQuery(database, [&](CABDaoDatabase& db, Query& query, const std::string& path) -> HRESULT {
        std::unique_ptr<CABDaoRS> set(static_cast<CABDaoRS*>(db.OpenRecordSet(query.get())));
        set->Requery();
        // The values go out before the set is registered: if the reply cannot be written, the
        // unique_ptr destroys the set and no handle is left that the client never heard of.
        if (!WriteValues(set->Values())) {
            return E_FAIL;
        }
        *recordSet = logs_->AddRecordSet(path, this, std::move(set));
        return S_OK;
    });
}

// The request holds field values, not a query. They are loaded apart and checked first, so a
// damaged request leaves the set's own values as they were.
HRESULT CDaoWriterger::UpdateRecordSet(const WCHAR* database, LONG recordSet) {
    return OnRecordSet(database, recordSet, [&](CABDaoRS& set, const std::string&) -> HRESULT {
        std::vector<uint8_t> bytes;
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!ReadRequest(bytes, data, size)) {
            return E_FAIL;
        }
        ArchiveReader in(data, size);
        logcommon::ObjectHeaderReader headers;
        CProperties values;
        values.Load(in, headers);
        if (!in.Ok()) {
            return E_FAIL;
        }
        set.Values() = values;
        HRESULT hr = set.Update();
        // The update has already run here, so E_FAIL from an unwritten reply does not mean that
        // the row is unchanged.
        return WriteValues(set.Values()) ? hr : E_FAIL;
    });
}

// Like Move, answers with the values the set holds afterwards; the HRESULT only says whether they
// could be written.
HRESULT CDaoWriterger::MoveFirst(const WCHAR* database, LONG recordSet) {
    return OnRecordSet(database, recordSet, [&](CABDaoRS& set, const std::string&) -> HRESULT {
        set.MoveFirst();
        return WriteValues(set.Values()) ? S_OK : E_FAIL;
    });
}

HRESULT CDaoWriterger::Move(const WCHAR* database, LONG recordSet, LONG rows) {
    return OnRecordSet(database, recordSet, [&](CABDaoRS& set, const std::string&) -> HRESULT {
        set.Move(rows);
        return WriteValues(set.Values()) ? S_OK : E_FAIL;
    });
}

HRESULT CDaoWriterger::CloseRecordSet(const WCHAR* database, LONG recordSet) {
    return OnRecordSet(database, recordSet, [&](CABDaoRS& set, const std::string& path) -> HRESULT {
        set.Close();
        // The entry owns the set, so removing it destroys the set, which must not be used after
        // this line.
        logs_->RemoveRecordSet(path, recordSet);
        return S_OK;
    });
}

HRESULT CDaoWritergerFactory::QueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CDaoWritergerFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    *object = nullptr;
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    // The factory holds only a weak reference. Writers alive at the same time share one OpenLogs
    // and so the open databases; once the last writer is gone these go too, and the next writer
    // starts with none.
    std::shared_ptr<OpenLogs> logs = logs_.lock();
    if (!logs) {
        logs = std::make_shared<OpenLogs>(TraceSink{});
        logs_ = logs;
    }
    auto* writer = new CDaoWriterger(offerV2_, {}, std::move(logs));
    HRESULT hr = writer->QueryInterface(iid, object);
    // Drops the creation reference: after a successful QueryInterface the caller holds the only
    // one, and after a failed one this deletes the writer.
    writer->Release();
    return hr;
}

// Uses the same process count as the writers, so each lock needs one matching unlock.
HRESULT CDaoWritergerFactory::LockServer(BOOL lock) {
    if (lock) {
        CoAddRefServerProcess();
    } else {
        CoReleaseServerProcess();
    }
    return S_OK;
}

// Returns 1 when OLE cannot start, 3 when the class object cannot be registered and 0 after the
// message loop ends. The factory must outlive the call, since COM holds it until the revoke.
int RunDaoWriterServer(IClassFactory& factory) {
    LOG_TRACE("DaoWriter - starting");
    if (FAILED(OleInitialize(nullptr))) {
        MessageBoxA(nullptr,
                    "OLE initialization failed.  Make sure that the OLE libraries are the correct version.",
                    "DaoWriter", MB_OK);
        return 1;
    }
    // Callers are let in only when they run as the instance's user (lqhost's account).
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY,
                         nullptr, EOAC_NONE, nullptr);
    DWORD cookie = 0;
    // REGCLS_MULTIPLEUSE lets one registration serve many clients, which is what allows them to
    // share open databases through the factory.
    if (FAILED(CoRegisterClassObject(logcommon::CLSID_DaoWriter, &factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie))) {
        LOG_TRACE("DaoWriter - the class object cannot be registered");
        OleUninitialize();
        return 3;
    }
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, so both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    }
    CoRevokeClassObject(cookie);
    OleUninitialize();
    return 0;
}

// Links class id and program id both ways, so that either leads to the other. The first write that
// fails ends the chain, and entries already made stay. The program path is quoted because it may
// hold spaces: a b.exe with the argument -x is stored as "a b.exe" -x.
bool RegisterDaoWriter(const std::string& program, const std::string& arguments) {
    using logcommon::SetClassesDefault;
    const std::string clsid = logcommon::GuidText(logcommon::CLSID_DaoWriter);
    const std::string progId = plutf::Utf8FromUtf16(logcommon::kDaoWriterProgId);
    return SetClassesDefault("CLSID\\" + clsid, "DaoWriter Document") &&
           SetClassesDefault("CLSID\\" + clsid + "\\LocalServer32",
                             "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments)) &&
           SetClassesDefault("CLSID\\" + clsid + "\\ProgID", progId) &&
           SetClassesDefault(progId, "DaoWriter Document") && SetClassesDefault(progId + "\\CLSID", clsid);
}

} // namespace daowriter

// The connection to DaoWriter and the two transports of requests and replies.
#include "logcommon/text.h"
#include "logcommon/timing.h"
#include "logcommon/trace.h"
#include "logcommon/transfer_block.h"
#include "logserver/ab_remote.h"
#include "winrt/processthreads.h"

#include <algorithm>

namespace logserver {

using logcommon::ArchiveReader;
using logcommon::ArchiveWriter;
using logcommon::CProperties;
using logcommon::IKVGRemoteDBLog;
using logcommon::IKVGRemoteDBLog2;
namespace block = logcommon::block;

namespace {

// Windows handles have only 32 significant bits, so the low half is enough to carry one in a LONG
// or in a 32-bit field of a block.
LONG HandleValue(HANDLE handle) {
    return static_cast<LONG>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
}

std::u16string Wide(const std::string& text) {
    return logcommon::WideFromUtf8(text);
}

// Our handle duplicated into the process; null when that failed.
HANDLE DuplicateInto(HANDLE process, HANDLE handle) {
    HANDLE there = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, process, &there, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return there;
}

bool IsServerGone(HRESULT hr) {
    return hr == RPC_S_SERVER_UNAVAILABLE_HR || hr == RPC_S_CALL_FAILED_HR;
}

} // namespace

CABRemWorkspace::CABRemWorkspace() : callLimit_(logcommon::kDefaultCallLimit) {
    NewStreams();
    for (Block* b : {&request_, &reply_}) {
        b->mapping =
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, block::kBlockBytes, nullptr);
        b->view =
            b->mapping ? static_cast<uint8_t*>(MapViewOfFile(b->mapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
        // A block that could not be made keeps a null view; AttachSharedMemory tests for that and
        // the workspace then works over streams.
        if (b->view) {
            block::Put32(b->view, block::kLengthAt, block::kBlockBytes);
        }
    }
}

CABRemWorkspace::~CABRemWorkspace() {
    Release();
    for (IStream* s : {requestStream_, replyStream_}) {
        if (s) {
            s->Release();
        }
    }
    for (Block* b : {&request_, &reply_}) {
        if (b->view) {
            UnmapViewOfFile(b->view);
        }
        if (b->mapping) {
            CloseHandle(b->mapping);
        }
    }
}

// Also replaces streams that could not be attached. TRUE lets a stream free its memory with its
// last reference. A stream that cannot be created stays null, which WriteArchive and ReadReply
// report as failure.
void CABRemWorkspace::NewStreams() {
    for (IStream** s : {&requestStream_, &replyStream_}) {
        if (*s) {
            (*s)->Release();
            *s = nullptr;
        }
        CreateStreamOnHGlobal(nullptr, TRUE, s);
    }
}

logcommon::CAbstractDatabase* CABRemWorkspace::NewDatabase() {
    return new CABRemDatabaseHandle(new CABRemDatabase(*this));
}

void CABRemWorkspace::Create(const std::string& name, const std::string& user, const std::string& password) {
    // A reconnect in CheckConnection creates the workspace again from these three.
    name_ = name;
    user_ = user;
    password_ = password;
    lastUse_ = GetTickCount();
    if (!remote_) {
        Connect();
    }
    if (remote_) {
        AttachAndCreateWorkspace();
    }
    workspaceCreated_ = true; // also when that failed: the failure shows in the following calls
}

void CABRemWorkspace::Close() {
    Release();
    workspaceCreated_ = false;
}

void CABRemWorkspace::OnIdle() {
    // Unsigned subtraction survives the wrap of the 32-bit tick counter: last use at 4294967000
    // and now at 200 gives 496 ms. The next Remote call connects again.
    if (remote_ && GetTickCount() - lastUse_ >= logcommon::ScaledWait(logcommon::kRemoteIdleMs)) {
        Release();
        callCount_ = 0;
    }
}

// Leaves generation_ alone, since Connect is what raises it; code that asks whether a handle is
// still good must also look at Connected().
void CABRemWorkspace::Release() {
    if (remote2_) {
        remote2_->Release();
        remote2_ = nullptr;
    }
    if (remote_) {
        remote_->Release();
        remote_ = nullptr;
    }
    serverPid_ = 0;
}

bool CABRemWorkspace::ServerAlive() const {
    if (serverPid_ == 0) {
        return true; // a first-version server does not say which process it is
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, serverPid_);
    if (!process) {
        return false;
    }
    CloseHandle(process);
    return true;
}

// Remote runs this before a call that is not nested in another. Counting from 0 with a limit of 3,
// calls one to four share a connection; the fifth finds callCount_ at 4, releases it and connects
// again. Putting callCount_ above the limit therefore forces a reconnect.
void CABRemWorkspace::CheckConnection() {
    lastUse_ = GetTickCount();
    // A DaoWriter that is known to be gone is replaced before the call rather than failing it.
    if (callCount_ > callLimit_ || (remote_ && !ServerAlive())) {
        callCount_ = 0;
        Release();
    }
    ++callCount_;
    if (!remote_) {
        Connect();
        if (remote_ && workspaceCreated_) {
            AttachAndCreateWorkspace();
        }
    }
}

// When a step fails the && chain stops and remote_ stays null; Remote then returns E_UNEXPECTED
// and the next call tries again. Pointers obtained before the failure are still released below.
void CABRemWorkspace::Connect() {
    CLSID clsid{};
    IClassFactory* factory = nullptr;
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(CLSIDFromProgID(logcommon::kDaoWriterProgId, &clsid)) &&
        SUCCEEDED(CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown))) &&
        SUCCEEDED(OleRun(unknown))) {
        unknown->QueryInterface(logcommon::IID_IKVGRemoteDBLog, reinterpret_cast<void**>(&remote_));
    }
    if (unknown) {
        unknown->Release();
    }
    if (factory) {
        factory->Release();
    }
    if (remote_) {
        // The second interface is optional: without it the connection works over streams. The flag
        // is provisional, as AttachAndCreateWorkspace sets it again once it knows whether the
        // blocks could be handed over.
        sharedMemory_ = SUCCEEDED(
            remote_->QueryInterface(logcommon::IID_IKVGRemoteDBLog2, reinterpret_cast<void**>(&remote2_)));
        LOG_TRACE("%s", sharedMemory_ ? "Connected to DaoWriter using V2 interface"
                                      : "Connected to DaoWriter using V1 interface");
    }
    // Raised even when connecting failed, so a record set does not take a handle of an earlier
    // connection for a current one.
    ++generation_;
}

bool CABRemWorkspace::AttachSharedMemory() {
    LONG pid = 0;
    if (!request_.view || !reply_.view || FAILED(remote2_->GetServerProcessId(&pid))) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        return false;
    }
    // The mappings have no name, so the server gets them as handles duplicated into its own
    // process; the numbers sent are valid there and not here.
    HANDLE request = DuplicateInto(process, request_.mapping);
    HANDLE reply = request ? DuplicateInto(process, reply_.mapping) : nullptr;
    CloseHandle(process);
    if (!request || !reply ||
        FAILED(remote2_->AttachSharedMemory(HandleValue(request), HandleValue(reply)))) {
        return false;
    }
    // Set only after the attach succeeded: a non-zero id turns on the ServerAlive check and lets
    // WriteOverflow duplicate handles into that process.
    serverPid_ = static_cast<DWORD>(pid);
    return true;
}

void CABRemWorkspace::AttachAndCreateWorkspace() {
    // A failed duplication (or attach) of the blocks falls back to the streams.
    sharedMemory_ = remote2_ && AttachSharedMemory();
    if (!sharedMemory_) {
        if (remote2_) {
            LOG_TRACE("%s", "The shared blocks cannot be handed to DaoWriter - using streams");
        }
        if (FAILED(remote_->AttachStreams(requestStream_, replyStream_))) {
            NewStreams();
            remote_->AttachStreams(requestStream_, replyStream_);
        }
    }
    std::u16string name = Wide(name_), user = Wide(user_), password = Wide(password_);
    remote_->CreateWorkspace(name.c_str(), user.c_str(), password.c_str());
    workspaceCreated_ = true;
}

HRESULT CABRemWorkspace::Remote(const std::function<HRESULT(IKVGRemoteDBLog*)>& call, bool checkFull) {
    // A call made from within another must not run the check, or it could release the connection
    // the outer call is still using.
    if (busy_ == 0) {
        CheckConnection();
    }
    if (!remote_) {
        return E_UNEXPECTED;
    }
    ++busy_;
    HRESULT hr = call(remote_);
    --busy_;
    // A DaoWriter that went away must not swallow records until the call limit.
    if (IsServerGone(hr) ||
        (checkFull && (hr == logcommon::kDatabaseFull || hr == logcommon::kDatabaseAccess))) {
        // One above the limit makes the next unnested call reconnect. The failed call is not
        // repeated here; its error goes back to the caller.
        callCount_ = callLimit_ + 1;
    }
    return hr;
}

bool CABRemWorkspace::WriteOverflow(const std::vector<uint8_t>& archive, size_t estimate) {
    // Two lower bounds: the estimate plus one block to spare, and the real archive plus the header
    // in front of it. The second covers an archive that is far longer than its estimate.
    size_t size = std::max(estimate + block::kBlockBytes, archive.size() + block::kOverflowArchiveAt);
    if (size > UINT32_MAX || serverPid_ == 0) {
        return false;
    }
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(size), nullptr);
    if (!mapping) {
        return false;
    }
    HANDLE there = nullptr;
    if (auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))) {
        block::Put32(view, block::kLengthAt, static_cast<uint32_t>(size));
        std::copy(archive.begin(), archive.end(), view + block::kOverflowArchiveAt);
        UnmapViewOfFile(view);
        if (HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, serverPid_)) {
            there = DuplicateInto(process, mapping);
            CloseHandle(process);
        }
    }
    // The duplicate keeps the mapping alive in the server's process, so our own handle can go.
    CloseHandle(mapping);
    if (!there) {
        return false;
    }
    // The request block is pointed at the overflow only once the server's process holds a handle,
    // so a failure above leaves the block untouched.
    block::Put32(request_.view, block::kPlacementAt, block::kPlacementOverflow);
    block::Put32(request_.view, block::kOverflowHandleAt, static_cast<uint32_t>(HandleValue(there)));
    block::Put32(request_.view, block::kOverflowLengthAt, static_cast<uint32_t>(size));
    return true;
}

bool CABRemWorkspace::WriteArchive(const std::vector<uint8_t>& archive, size_t estimate) {
    if (!sharedMemory_) {
        ULARGE_INTEGER empty{};
        LARGE_INTEGER zero{};
        ULONG written = 0;
        // Emptying the stream first keeps the tail of a longer earlier request from following a
        // shorter one. The seek is needed because SetSize does not move the position.
        return requestStream_ && SUCCEEDED(requestStream_->SetSize(empty)) &&
               SUCCEEDED(requestStream_->Seek(zero, STREAM_SEEK_SET, nullptr)) &&
               SUCCEEDED(
                   requestStream_->Write(archive.data(), static_cast<ULONG>(archive.size()), &written)) &&
               written == archive.size();
    }
    // The estimate chooses the overflow block; an archive longer than its estimate (a long text)
    // takes it too, never cut to the block.
    if (estimate > block::kBlockBytes || archive.size() > block::kBlockBytes - block::kRequestArchiveAt) {
        return WriteOverflow(archive, estimate);
    }
    block::Put32(request_.view, block::kPlacementAt, block::kPlacementInline);
    std::copy(archive.begin(), archive.end(), request_.view + block::kRequestArchiveAt);
    return true;
}

bool CABRemWorkspace::WriteRequest(const logcommon::CAbstractQuery& query) {
    ArchiveWriter out;
    query.Store(out);
    return WriteArchive(out.Bytes(), query.Fields().StorageSize() + query.Parameters().StorageSize());
}

bool CABRemWorkspace::WriteRequest(const CProperties& values) {
    ArchiveWriter out;
    logcommon::ObjectHeaderWriter headers;
    values.Store(out, headers);
    return WriteArchive(out.Bytes(), values.StorageSize());
}

bool CABRemWorkspace::ReadReply(CProperties& values) {
    std::vector<uint8_t> bytes;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (sharedMemory_) {
        if (!reply_.view) {
            return false;
        }
        data = reply_.view + block::kReplyArchiveAt;
        // The length of the archive is not known here, so the reader gets the whole rest of the
        // block and Load takes what it needs from the front.
        size = block::kBlockBytes - block::kReplyArchiveAt;
    } else {
        LARGE_INTEGER zero{};
        if (!replyStream_ || FAILED(replyStream_->Seek(zero, STREAM_SEEK_SET, nullptr))) {
            return false;
        }
        uint8_t buffer[4096];
        ULONG got = 0;
        // A 10000-byte reply can arrive as 4096, 4096 and 1808 bytes; the next read returns none
        // and ends the loop.
        while (SUCCEEDED(replyStream_->Read(buffer, sizeof buffer, &got)) && got > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        data = bytes.data();
        size = bytes.size();
    }
    ArchiveReader in(data, size);
    logcommon::ObjectHeaderReader headers;
    CProperties loaded;
    loaded.Load(in, headers);
    if (!in.Ok()) {
        return false;
    }
    // Assigned only after a complete load, so a damaged or cut reply leaves the caller's values as
    // they were.
    values = loaded;
    return true;
}

} // namespace logserver

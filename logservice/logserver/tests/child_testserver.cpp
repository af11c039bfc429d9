// Test code: DaoWriter's class served by the server library in a test mode.
//   register <mode>   writes the class's registration for this program in that mode
//   <mode> -Embedding serves it: "v1" answers only the first version of the interface; "cut"
//                     ends the process after an add that a file "cut-after-add" in the root asks for,
//                     before the reply leaves; "noblocks" refuses the shared-memory blocks.
#include "daowriter/dao_writerger.h"
#include "winrt/kernel.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace logcommon;

// Forwards to a writer object; may end the process after an add, or refuse the blocks.
class CuttingWriter final : public IKVGRemoteDBLog2 {
  public:
    // Takes over the caller's reference to the inner writer and gives it back in the last Release.
    CuttingWriter(IKVGRemoteDBLog2* inner, bool refuseBlocks) : inner_(inner), refuseBlocks_(refuseBlocks) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        // All three interfaces are answered by the wrapper itself, so a client cannot get past it
        // to the inner writer.
        if (iid == IID_IUnknown || iid == IID_IKVGRemoteDBLog || iid == IID_IKVGRemoteDBLog2) {
            *object = static_cast<IKVGRemoteDBLog2*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        ULONG left = --count_;
        if (left == 0) {
            inner_->Release();
            delete this;
        }
        return left;
    }
    HRESULT AttachStreams(IUnknown* a, IUnknown* b) override { return inner_->AttachStreams(a, b); }
    HRESULT Execute(const WCHAR* db) override { return inner_->Execute(db); }
    HRESULT CreateWorkspace(const WCHAR* n, const WCHAR* u, const WCHAR* p) override {
        return inner_->CreateWorkspace(n, u, p);
    }
    HRESULT AddRecordGetValue(const WCHAR* db, const WCHAR* f, LONG* v) override {
        return inner_->AddRecordGetValue(db, f, v);
    }
    HRESULT DeleteRecords(const WCHAR* db) override { return inner_->DeleteRecords(db); }
    HRESULT LookupValue(const WCHAR* db, const WCHAR* f, LONG* v) override {
        return inner_->LookupValue(db, f, v);
    }
    HRESULT AddRecord(const WCHAR* db) override {
        HRESULT hr = inner_->AddRecord(db);
        // The delete is both the test and the reset: it succeeds once for each file created, so
        // the server started next does not end at its first add as well.
        std::string flag = std::string(WinRtGetRoot()) + "/cut-after-add";
        if (::unlink(flag.c_str()) == 0) {
            ::_exit(9); // the row is in; the reply never leaves
        }
        return hr;
    }
    HRESULT OpenRecordSet(const WCHAR* db, LONG* rs) override { return inner_->OpenRecordSet(db, rs); }
    HRESULT UpdateRecordSet(const WCHAR* db, LONG rs) override { return inner_->UpdateRecordSet(db, rs); }
    HRESULT MoveFirst(const WCHAR* db, LONG rs) override { return inner_->MoveFirst(db, rs); }
    HRESULT Move(const WCHAR* db, LONG rs, LONG rows) override { return inner_->Move(db, rs, rows); }
    HRESULT CloseRecordSet(const WCHAR* db, LONG rs) override { return inner_->CloseRecordSet(db, rs); }
    HRESULT AttachSharedMemory(LONG a, LONG b) override {
        // Refusing here, without asking the inner writer, lets a test see how the client gets on
        // without shared memory.
        return refuseBlocks_ ? E_HANDLE : inner_->AttachSharedMemory(a, b);
    }
    HRESULT GetServerProcessId(LONG* pid) override { return inner_->GetServerProcessId(pid); }

  private:
    ULONG count_ = 1;
    IKVGRemoteDBLog2* inner_;
    bool refuseBlocks_;
};

// Wraps each writer that the real factory creates. The object is a static in main, so its
// reference counts are fixed numbers and nothing deletes it.
class CuttingFactory final : public IClassFactory {
  public:
    explicit CuttingFactory(bool refuseBlocks) : refuseBlocks_(refuseBlocks) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            // No AddRef is needed, as the count is not kept.
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // Always asks the inner factory for the second interface version, which the wrapper needs for
    // forwarding. The interface that the client wants is then taken from the wrapper.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        IKVGRemoteDBLog2* writer = nullptr;
        HRESULT hr = inner_.CreateInstance(outer, IID_IKVGRemoteDBLog2, reinterpret_cast<void**>(&writer));
        if (FAILED(hr)) {
            return hr;
        }
        auto* cutting = new CuttingWriter(writer, refuseBlocks_);
        hr = cutting->QueryInterface(iid, object);
        // Drops the reference from construction. If QueryInterface succeeded, the client's
        // reference remains; if it failed, this frees the wrapper and, through it, the inner
        // writer.
        cutting->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override { return inner_.LockServer(lock); }

  private:
    daowriter::CDaoWritergerFactory inner_;
    bool refuseBlocks_;
};

} // namespace

// Returns 2 for a command line it does not know, and 0 or 1 for the result of a registration.
int main(int argc, char** argv) {
    std::error_code ec;
    // Takes the path from the running process, because argv[0] may be relative and COM needs the
    // full path to start the program.
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (argc == 3 && std::strcmp(argv[1], "register") == 0) {
        return daowriter::RegisterDaoWriter(self, argv[2]) ? 0 : 1;
    }
    // COM puts -Embedding after the registered command line, so the switch is expected last and
    // the mode first.
    if (argc < 3 || std::strcmp(argv[argc - 1], "-Embedding") != 0) {
        return 2;
    }
    if (std::strcmp(argv[1], "v1") == 0) {
        // Static, so that the factory lasts as long as the process that serves it. This mode uses
        // the library's factory directly, without the wrapper.
        static daowriter::CDaoWritergerFactory factory(false);
        return daowriter::RunDaoWriterServer(factory);
    }
    // Modes other than "v1" all get the wrapper. It differs only in refusing the blocks, and a
    // "cut-after-add" file works in each of them, "noblocks" included.
    static CuttingFactory factory(std::strcmp(argv[1], "noblocks") == 0);
    return daowriter::RunDaoWriterServer(factory);
}

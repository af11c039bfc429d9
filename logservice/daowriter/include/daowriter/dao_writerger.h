// DaoWriter's server object: the remote database interface that lqhost calls.  Requests and
// replies travel through the client's two memory streams or its two shared-memory blocks; each
// database path has one open database in the process, with its table of record sets.  Every
// failure comes back as an HRESULT; nothing is shown.
#pragma once
#include "daowriter/ab_dao.h"
#include "daowriter/open_logs.h"
#include "logcommon/log_interfaces.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace daowriter {

class CDaoWriterger final : public logcommon::IKVGRemoteDBLog2 {
  public:
    // offerV2 false: only the first version is answered (servers that predate shared memory).
    // Objects given the same open databases share them; without any the object has its own.
    explicit CDaoWriterger(bool offerV2 = true, TraceSink trace = {}, std::shared_ptr<OpenLogs> logs = {});

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override;

    HRESULT AttachStreams(IUnknown* request, IUnknown* reply) override;
    HRESULT Execute(const WCHAR* database) override;
    HRESULT CreateWorkspace(const WCHAR* name, const WCHAR* user, const WCHAR* password) override;
    HRESULT AddRecordGetValue(const WCHAR* database, const WCHAR* field, LONG* value) override;
    HRESULT DeleteRecords(const WCHAR* database) override;
    HRESULT LookupValue(const WCHAR* database, const WCHAR* field, LONG* value) override;
    HRESULT AddRecord(const WCHAR* database) override;
    HRESULT OpenRecordSet(const WCHAR* database, LONG* recordSet) override;
    HRESULT UpdateRecordSet(const WCHAR* database, LONG recordSet) override;
    HRESULT MoveFirst(const WCHAR* database, LONG recordSet) override;
    HRESULT Move(const WCHAR* database, LONG recordSet, LONG rows) override;
    HRESULT CloseRecordSet(const WCHAR* database, LONG recordSet) override;
    HRESULT AttachSharedMemory(LONG requestBlock, LONG replyBlock) override;
    HRESULT GetServerProcessId(LONG* processId) override;

  private:
    ~CDaoWriterger();

    struct Block {
        HANDLE mapping = nullptr;
        uint8_t* view = nullptr;
        void Release();
    };
    // The request's archive: in the block itself, or read into `bytes`; false when there is no
    // transport or it cannot be read.
    bool ReadRequest(std::vector<uint8_t>& bytes, const uint8_t*& data, size_t& size);
    bool WriteReply(const std::vector<uint8_t>& bytes);
    // The query of the request; null when there is none.
    std::unique_ptr<logcommon::CAbstractQuery> ReadQuery();
    bool WriteValues(const logcommon::CProperties& values);
    // Finds (or opens) the database of the path and reads the request's query, then runs op on them.
    template <class Operation> HRESULT OnQuery(const WCHAR* database, Operation op);
    // Runs a positioning or update operation on one of this object's record sets of the path;
    // E_FAIL when the path has none, E_HANDLE for a handle this object did not open there.
    template <class Operation> HRESULT OnRecordSet(const WCHAR* database, LONG recordSet, Operation op);
    // Runs body, turning every exception into its HRESULT.
    template <class Body> HRESULT Guarded(Body body);
    void Trace(const std::string& line) const;

    std::atomic<ULONG> count_{1};
    bool offerV2_;
    TraceSink trace_;
    IStream* requestStream_ = nullptr;
    IStream* replyStream_ = nullptr;
    Block requestBlock_;
    Block replyBlock_;
    bool sharedMemory_ = false;
    CABDaoWorkspace workspace_;
    std::shared_ptr<OpenLogs> logs_;
};

// The factory of the class: each object holds the server process alive while it exists.
class CDaoWritergerFactory final : public IClassFactory {
  public:
    explicit CDaoWritergerFactory(bool offerV2 = true) : offerV2_(offerV2) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return 2; } // lives as long as the program
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

  private:
    bool offerV2_;
    // The process's open databases while some object holds them; closed with the last one.
    std::weak_ptr<OpenLogs> logs_;
};

// HKCR entries of the class for the program at `program` (started with the arguments before
// -Embedding): LocalServer32, ProgID and the ProgID's CLSID.
bool RegisterDaoWriter(const std::string& program, const std::string& arguments = {});

// The server's life: COM security, the factory registered for the class, the message loop until
// the last object is released.  The process's exit code.
int RunDaoWriterServer(IClassFactory& factory);

} // namespace daowriter

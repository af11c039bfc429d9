// The log server's side of the abstract database API: every operation goes to DaoWriter over the
// remote database interface.  The connection prefers the second version (two shared-memory
// blocks) and falls back to the first (two memory streams); it is replaced after the call limit,
// after a minute without calls, and after the results that report a full or unreachable database
// or a DaoWriter that went away.  Used by one thread at a time, which owns the COM apartment.
#pragma once
#include "logcommon/abstract_db.h"
#include "logcommon/log_interfaces.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace logserver {

class CABRemWorkspace : public logcommon::CAbstractWorkspace {
  public:
    CABRemWorkspace();
    ~CABRemWorkspace() override;
    CABRemWorkspace(const CABRemWorkspace&) = delete;
    CABRemWorkspace& operator=(const CABRemWorkspace&) = delete;

    logcommon::CAbstractDatabase* NewDatabase() override;
    void Create(const std::string& name, const std::string& user, const std::string& password) override;
    void Close() override;
    void OnIdle() override;
    void SetCallLimit(uint32_t limit) { callLimit_ = limit; }

    // The number of connections made so far; record sets of an earlier one are reopened.
    uint32_t Generation() const { return generation_; }
    bool UsesSharedMemory() const { return remote_ && sharedMemory_; }
    bool Connected() const { return remote_ != nullptr; }

    // One remote call: the connection check (unless a call is in progress), then call on the
    // connection.  E_UNEXPECTED without a connection.  checkFull: the call's full or unreachable
    // database forces a new connection at the next call, as a DaoWriter that went away always does.
    HRESULT Remote(const std::function<HRESULT(logcommon::IKVGRemoteDBLog*)>& call, bool checkFull);
    // The request buffer: a query, or row values.  False when it cannot be written.
    bool WriteRequest(const logcommon::CAbstractQuery& query);
    bool WriteRequest(const logcommon::CProperties& values);
    // The reply buffer into row values; false when it holds none.
    bool ReadReply(logcommon::CProperties& values);

  private:
    struct Block {
        HANDLE mapping = nullptr;
        uint8_t* view = nullptr;
    };

    void CheckConnection();
    void Connect();
    void Release();
    void AttachAndCreateWorkspace();
    bool AttachSharedMemory();
    void NewStreams();
    bool WriteArchive(const std::vector<uint8_t>& archive, size_t estimate);
    bool WriteOverflow(const std::vector<uint8_t>& archive, size_t estimate);
    bool ServerAlive() const;

    std::string name_, user_, password_;
    logcommon::IKVGRemoteDBLog* remote_ = nullptr;
    logcommon::IKVGRemoteDBLog2* remote2_ = nullptr;
    bool sharedMemory_ = false;
    DWORD serverPid_ = 0;
    uint32_t callCount_ = 0;
    uint32_t callLimit_;
    uint32_t generation_ = 0;
    int busy_ = 0;
    DWORD lastUse_ = 0;
    bool workspaceCreated_ = false;
    IStream* requestStream_ = nullptr;
    IStream* replyStream_ = nullptr;
    Block request_;
    Block reply_;
};

class CABRemRecordSet;

class CABRemDatabase : public logcommon::CAbstractDatabase, public logcommon::Ref {
  public:
    explicit CABRemDatabase(CABRemWorkspace& workspace);
    ~CABRemDatabase() override;

    logcommon::CAbstractRecordSet* OpenRecordSet(logcommon::CAbstractQuery* query) override;
    HRESULT Execute(logcommon::CAbstractQuery* query) override;
    // -1 when the call failed or there is no connection.
    int32_t AddRecordGetValue(logcommon::CAbstractQuery* query, const std::string& field) override;
    void Open(const std::string& path) override;
    void Close() override { open_ = false; }
    HRESULT DeleteRecords(logcommon::CAbstractQuery* query) override;
    // TRUE (and value) only when the server found a row.
    BOOL LookupValue(logcommon::CAbstractQuery* query, const std::string& field, int32_t& value) override;
    HRESULT AddRecord(logcommon::CAbstractQuery* query) override;

    CABRemWorkspace& Workspace() { return workspace_; }
    const std::u16string& WideName() const { return wideName_; }
    bool IsOpen() const { return open_; }

  private:
    // Writes the query and makes the call.
    HRESULT QueryCall(logcommon::CAbstractQuery& query,
                      const std::function<HRESULT(logcommon::IKVGRemoteDBLog*)>& call, bool checkFull);

    CABRemWorkspace& workspace_;
    std::string name_;
    std::u16string wideName_;
    bool open_ = false;
};

// What the workspace hands out: one reference on a remote database, every operation forwarded.
class CABRemDatabaseHandle : public logcommon::CAbstractDatabase {
  public:
    explicit CABRemDatabaseHandle(CABRemDatabase* database) : db_(database) {}

    logcommon::CAbstractRecordSet* OpenRecordSet(logcommon::CAbstractQuery* query) override {
        return db_->OpenRecordSet(query);
    }
    HRESULT Execute(logcommon::CAbstractQuery* query) override { return db_->Execute(query); }
    int32_t AddRecordGetValue(logcommon::CAbstractQuery* query, const std::string& field) override {
        return db_->AddRecordGetValue(query, field);
    }
    logcommon::CAbstractQuery* CreateQuery(const std::string& name) override {
        return db_->CreateQuery(name);
    }
    void Open(const std::string& path) override { db_->Open(path); }
    void Close() override { db_->Close(); }
    HRESULT DeleteRecords(logcommon::CAbstractQuery* query) override { return db_->DeleteRecords(query); }
    BOOL LookupValue(logcommon::CAbstractQuery* query, const std::string& field, int32_t& value) override {
        return db_->LookupValue(query, field, value);
    }
    HRESULT AddRecord(logcommon::CAbstractQuery* query) override { return db_->AddRecord(query); }

  private:
    logcommon::safeHand<CABRemDatabase> db_;
};

class CABRemRecordSet : public logcommon::CAbstractRecordSet {
  public:
    CABRemRecordSet(CABRemDatabase* database, const logcommon::CAbstractQuery& query);
    ~CABRemRecordSet() override;

    HRESULT Update() override;
    void Requery() override;
    BOOL MoveFirst() override;
    BOOL Move(int32_t rows) override;
    BOOL Close() override;

  private:
    // Sends the query of the record set and notes the connection it was opened on.
    HRESULT Open(logcommon::IKVGRemoteDBLog* remote, bool readRows);
    // On a newer connection: opened again, at its first row.
    void ReopenIfStale(logcommon::IKVGRemoteDBLog* remote);
    // MoveFirst and Move: the call, then the row values.
    BOOL Position(const std::function<HRESULT(logcommon::IKVGRemoteDBLog*)>& call);

    std::string name_;
    LONG handle_ = 0;
    bool opened_ = false;
    logcommon::safeHand<CABRemDatabase> db_;
    uint32_t generation_ = 0;
};

} // namespace logserver

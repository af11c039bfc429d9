// lqhost's two COM classes: the logging object (one per log pipe connection) and the quarantine
// object.  Both only check a record and queue it; every method answers S_OK.  They live in the
// server's main thread, and each holds a server life lock while it exists.
#pragma once
#include "logcommon/log_interfaces.h"
#include "logserver/lqhost_app.h"
#include "logserver/trace_filter.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace logserver {

inline constexpr char kTraceLevelKey[] = "SOFTWARE\\Talvex\\Vorholt Exchange";

class CKVGLogging final : public logcommon::IKVGDataLog,
                          public logcommon::IKVGDataLogKeyed,
                          public logcommon::IKVGLogControl,
                          public ComClient {
  public:
    explicit CKVGLogging(LqhostApp& app);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override;

    HRESULT LogExchange(DATE clientTime, const WCHAR* machine, LONG level, const WCHAR* title,
                        const WCHAR* description) override;
    HRESULT SetComponent(const WCHAR* name, const WCHAR* version) override;
    HRESULT LogTrace(DATE clientTime, const WCHAR* machine, LONG threadId, const WCHAR* file, LONG line,
                     const WCHAR* function, const WCHAR* text) override;
    HRESULT BeginTransaction(LONG key) override;
    HRESULT EndTransaction(LONG key) override;
    HRESULT KeepTransaction(LONG key) override;

    HRESULT LogExchange(ULONGLONG connection, ULONGLONG number, DATE clientTime, const WCHAR* machine,
                        LONG level, const WCHAR* title, const WCHAR* description) override;
    HRESULT LogTrace(ULONGLONG connection, ULONGLONG number, DATE clientTime, const WCHAR* machine,
                     LONG threadId, const WCHAR* file, LONG line, const WCHAR* function,
                     const WCHAR* text) override;
    HRESULT BeginTransaction(ULONGLONG connection, ULONGLONG number, LONG key) override;
    HRESULT EndTransaction(ULONGLONG connection, ULONGLONG number, LONG key) override;
    HRESULT KeepTransaction(ULONGLONG connection, ULONGLONG number, LONG key) override;

    HRESULT SetLogDatabase(const WCHAR* path) override;

    void DumpInfo() const override;

  private:
    ~CKVGLogging() override;
    HRESULT Exchange(const std::optional<RecordKey>& key, DATE clientTime, const WCHAR* machine, LONG level,
                     const WCHAR* title, const WCHAR* description);
    HRESULT Trace(const std::optional<RecordKey>& key, DATE clientTime, const WCHAR* machine, LONG threadId,
                  const WCHAR* file, LONG line, const WCHAR* function, const WCHAR* text);
    HRESULT Transaction(const std::optional<RecordKey>& key, LONG transactionKey, int32_t action);
    // The trace level, read again after a minute; the filter is reloaded every 30 minutes.
    uint32_t TraceLevel();

    LqhostApp& app_;
    std::atomic<ULONG> count_{1};
    std::string component_, version_, database_;
    const uint32_t owner_;
    uint32_t level_ = 0;
    DWORD levelRead_ = 0, filterRead_ = 0;
    bool levelKnown_ = false, filterKnown_ = false;
    TraceFilter filter_;
};

class QTine final : public logcommon::IKVGQuarantineVirus,
                    public logcommon::IKVGQuarantineVirus2,
                    public logcommon::IKVGLogControl,
                    public ComClient {
  public:
    explicit QTine(LqhostApp& app);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override;

    HRESULT LogVirus(const WCHAR* quarantineNumber, const WCHAR* virusName, const WCHAR* fileName,
                     int16_t action, IUnknown* data, const WCHAR* location, const WCHAR* sender,
                     const WCHAR* owner) override;
    HRESULT LogVirusByExtent(const WCHAR* extentFile, LONG offset) override;
    HRESULT SetLogDatabase(const WCHAR* path) override;

    void DumpInfo() const override;

  private:
    ~QTine() override;
    void Queue(const std::string& file, uint32_t offset);

    LqhostApp& app_;
    std::atomic<ULONG> count_{1};
    std::string database_;
};

// The class object of one of the two classes; lives as long as the program.
template <class T> class LqhostFactory final : public IClassFactory {
  public:
    explicit LqhostFactory(LqhostApp& app) : app_(app) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        if (app_.Stopping()) {
            return CO_E_SERVER_STOPPING; // the caller's runtime starts another server
        }
        T* made = new T(app_);
        HRESULT hr = made->QueryInterface(iid, object);
        made->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        lock ? app_.LockApp() : app_.UnlockApp();
        return S_OK;
    }

  private:
    LqhostApp& app_;
};

// The log database a client named, as the object keeps it: a name the path rule refuses is traced
// and leaves the object's database as it was.
void SetObjectDatabase(const LqhostApp& app, const WCHAR* path, std::string& database);

} // namespace logserver

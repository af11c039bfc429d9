// lqhost's application object: the queue of records and its counters, the client list, the sweep
// list, the connection counter, the server's life count and the settings the database manager
// asks for.  The COM objects add to the queue on the main thread; the queue thread takes from it.
#pragma once
#include "logserver/db_manager.h"
#include "logserver/extent_store.h"
#include "logserver/queue_objects.h"
#include "logserver/server_settings.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace logserver {

class QueueSpool;

// The thread message that hands a queue pass's life lock back to the main thread.
inline constexpr UINT kUnlockMessage = 0x0400 + 10; // WM_USER + 10

// The base of lqhost's COM objects: when made and last used.
class ComClient {
  public:
    ComClient() : created_(std::time(nullptr)), used_(created_) {}
    virtual ~ComClient() = default;
    void Touch() { used_ = std::time(nullptr); }
    // The object's summary into the trace file.
    virtual void DumpInfo() const = 0;

  protected:
    long SecondsSinceUsed() const { return static_cast<long>(std::time(nullptr) - used_); }
    long SecondsSinceCreated() const { return static_cast<long>(std::time(nullptr) - created_); }

  private:
    std::time_t created_;
    std::time_t used_;
};

// A record's key from a keyed call: the connection's id and the record's number there.
struct RecordKey {
    uint64_t connection = 0;
    uint64_t number = 0;
};

class LqhostApp : public DBServerContext {
  public:
    // spool: where queued records are kept until written (none: memory only).
    explicit LqhostApp(std::unique_ptr<QueueSpool> spool = nullptr);
    ~LqhostApp() override;

    // Takes over the records a server before this one left in the spool; their count.
    size_t TakeOverSpool();

    // Queues the object (committed to the spool first) and takes a life lock; the caller may then
    // sleep for back-pressure.  With a key, a number the connection has sent before is not queued
    // again: false.
    bool AddToQueue(std::unique_ptr<QObject> object, const std::optional<RecordKey>& key = std::nullopt);
    // The head of the queue (its life lock given back), or none.
    std::unique_ptr<QObject> RemoveFromQueue();
    // The object the queue thread has written: gone from the spool at the next FlushDone.
    void Done(QObject& object);
    // Removes what was written since the last flush from the spool, in one commit.  Until then a
    // killed server's successor writes those records again, and their keys make that add nothing.
    void FlushDone();
    // Puts the object back at the head (its life lock taken again), to be written after the
    // queue thread has waited.
    void PutBack(std::unique_ptr<QObject> object);
    size_t QueueLength();

    void AddClient(ComClient* client);
    void RemoveClient(ComClient* client);
    void DumpClients();
    void QueueInformation();
    void AddToSweep(const std::string& file);
    void SweepExtents();

    // The unlock message to the main thread, and its handler there.
    void PostUnlock();
    void OnUnlock(uint32_t sequence);

    // The server's life count (AfxOleLockApp, AfxOleUnlockApp); when it reaches 0 the main
    // thread's loop ends.
    void LockApp();
    void UnlockApp();
    bool Locked() const { return locks_.load() > 0; }
    // The count went to 0: the server is ending and makes no more objects.
    bool Stopping() const { return stopping_.load(); }

    // Settings.
    void ReloadSettings() { settings_ = ReadLogDbSettings(); }
    const LogDbSettings& Settings() const { return settings_; }
    uint32_t GetCallLimit() const { return settings_.callLimit; }
    uint32_t GetQueueSize() const { return settings_.queueSize; }

    // DBServerContext.
    std::string LocalisePath(const std::string& path) const override;
    std::string GetDefaultDatabase() const override;
    uint32_t NextConnectionNumber() override;
    std::unique_ptr<logcommon::CAbstractWorkspace> NewWorkspace() override;

    ExtentStore& Extents() { return extents_; }
    ClientTimeStepper& ExchangeStepper() { return exchangeStepper_; }
    ClientTimeStepper& TraceStepper() { return traceStepper_; }
    // A key for a logging object's connections and transactions, unique in this process and
    // unlikely to meet one of an earlier process's records in the spool.
    uint32_t NextOwner();
    void SetMainThread(DWORD thread) { mainThread_ = thread; }
    DWORD MainThread() const { return mainThread_; }
    void SetQueueThread(DWORD thread) { queueThread_ = thread; }

  private:
    struct Entry {
        std::unique_ptr<QObject> object;
        int64_t spoolId = 0;
    };

    std::unique_ptr<QueueSpool> spool_;
    LogDbSettings settings_;
    std::string computerName_;
    ExtentStore extents_;
    ClientTimeStepper exchangeStepper_, traceStepper_;

    std::mutex queueLock_;
    std::deque<Entry> queue_;
    std::map<const QObject*, int64_t> inProgress_;
    std::vector<int64_t> written_; // the queue thread's own
    uint64_t added_ = 0, removed_ = 0;
    uint32_t addedSinceRefresh_ = 0;
    uint32_t connectionCounter_ = 0;
    std::map<uint64_t, uint64_t> lastNumbers_; // without a spool
    std::time_t lastQueueInformation_ = 0;

    std::mutex clientLock_;
    std::map<ComClient*, ComClient*> clients_;
    uint32_t clientsStarted_ = 0, clientsFinished_ = 0;
    std::time_t lastDumpClients_ = 0;

    std::mutex sweepLock_;
    std::vector<std::string> sweepList_;

    UnlockBook unlocks_;
    std::mutex unlockLock_;
    std::atomic<long> locks_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> owner_;
    DWORD mainThread_ = 0;
    DWORD queueThread_ = 0;
};

// The current local time as a date.
double NowDate();

// Ends the process when the environment's crash switch (TALVEX_LQHOST_CRASH) names "row-add": for
// the tests of the spool, right after a row went in and before the spool forgets its record (once
// per instance).  "spool-commit" ends it right after a record's commit, before its call returns.
void CrashAfterRowAdd();
void CrashBeforeRowAdd();

} // namespace logserver

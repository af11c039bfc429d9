/*
 * Holds the server's shared state and carries records from the clients to the queue thread.
 * AddToQueue spools a record where it can and queues it; RemoveFromQueue marks it in progress;
 * then Done and FlushDone clear it from the spool, or PutBack returns it to the front.
 * TakeOverSpool queues what an earlier run left in the spool. Each queued record holds one
 * application lock, and the last unlock sets stopping_. The queue, the clients, the sweep list and
 * the unlock messages each have their own mutex.
 */
#include "logserver/lqhost_app.h"

#include "logcommon/timing.h"
#include "logcommon/trace.h"
#include "logserver/ab_remote.h"
#include "logserver/local_path.h"
#include "logserver/queue_spool.h"
#include "winrt/objbase.h"
#include "winrt/processthreads.h"
#include "winrt/synchapi.h"
#include "winrt/sysinfo.h"
#include "winrt/timeapi.h"
#include "winrt/winuser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include "base/diag/CVH_UT_SettingsTable.h"

namespace logserver {

namespace {

constexpr uint32_t kRefreshAdditions = 1000;
constexpr std::time_t kQueueInformationSeconds = 15, kDumpClientsSeconds = 120;

std::string ComputerName() {
    char name[256];
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

// The crash point of the environment's switch, for tests of the spool: the process ends there,
// once per instance (the servers started after it inherit the switch).
void CrashPoint(const char* name) {
    const char* chosen = std::getenv(TxEnvironmentName(TxEnvironment::LQHOST_CRASH));
    if (!chosen || std::strcmp(chosen, name) != 0) {
        return;
    }
    const std::string marker = std::string(WinRtGetRoot()) + "/lqhost.crashed-" + name;
    // O_EXCL lets only the first process to get here create the marker; later ones find it and
    // carry on. _exit runs no destructors, so nothing is tidied up, as in a real crash.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        ::_exit(70);
    }
}

} // namespace

double NowDate() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    // Days from 1899-12-30 to the civil date, then the time of day.
    const int y = t.wYear - (t.wMonth <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int m = t.wMonth;
    // Years are counted from March, which puts the leap day last. For 1 January 2000, y is 1999
    // and doy 306, days comes to 10957, and adding 25569 gives 36526.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.wDay - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = era * 146097L + doe - 719468L; // since 1970-01-01
    return static_cast<double>(days + 25569) +
           (t.wHour * 3600000.0 + t.wMinute * 60000.0 + t.wSecond * 1000.0 + t.wMilliseconds) / 86400000.0;
}

LqhostApp::LqhostApp(std::unique_ptr<QueueSpool> spool)
    : spool_(std::move(spool)), settings_(ReadLogDbSettings()), computerName_(ComputerName()),
      extents_(DefaultExtentDirectory()) {
    std::random_device device;
    // Setting the low bit rules out 0 and the mask clears the top bit, so the first owner lies
    // between 1 and 0x7FFFFFFF.
    owner_ = (device() | 1u) & 0x7FFFFFFFu;
}

LqhostApp::~LqhostApp() = default;

size_t LqhostApp::TakeOverSpool() {
    if (!spool_) {
        return 0;
    }
    size_t taken = 0;
    for (auto& [id, bytes] : spool_->Pending()) {
        logcommon::ArchiveReader in(bytes.data(), bytes.size());
        std::unique_ptr<QObject> object =
            LoadQObject(in, extents_, [this](const std::string& file) { AddToSweep(file); });
        if (!object) {
            LOG_TRACE("Dropped a spooled record that cannot be read (%lld)", static_cast<long long>(id));
            // Without the removal an unreadable record would come back at every start.
            spool_->Remove(id);
            continue;
        }
        object->SetRecordKey(spool_->KeyOf(id));
        std::lock_guard guard(queueLock_);
        ++added_;
        queue_.push_back(Entry{std::move(object), id});
        LockApp();
        ++taken;
    }
    return taken;
}

bool LqhostApp::AddToQueue(std::unique_ptr<QObject> object, const std::optional<RecordKey>& key) {
    // The 1001st addition since the last refresh reads the queue size again; the other settings
    // keep their values from construction.
    if (++addedSinceRefresh_ > kRefreshAdditions) {
        settings_.queueSize = ReadLogDbSettings().queueSize;
        addedSinceRefresh_ = 0;
    }
    int64_t spoolId = 0;
    if (spool_) {
        logcommon::ArchiveWriter out;
        object->Store(out);
        // The record goes into the spool before it is queued, so a crash between the two leaves it
        // for TakeOverSpool. If the spool fails, spoolId stays 0 and Done has nothing to remove.
        std::optional<QueueSpool::Added> added =
            spool_->Add(out.Bytes(), key ? std::optional<uint64_t>(key->connection) : std::nullopt,
                        key ? key->number : 0);
        if (!added) {
            LOG_TRACE("The spool cannot keep a record; it is queued in memory only");
        } else if (added->repeat) {
            return false;
        } else {
            spoolId = added->id;
            object->SetRecordKey(spool_->KeyOf(spoolId));
            CrashPoint("spool-commit");
        }
    } else if (key) {
        std::lock_guard guard(queueLock_);
        uint64_t& last = lastNumbers_[key->connection];
        // Without a spool, repeats are found by number: after 5 on a connection, 4 and 5 are
        // refused and 6 is taken. A stored 0 means no number seen yet.
        if (last >= key->number && last != 0) {
            return false;
        }
        last = key->number;
    }
    size_t length = 0;
    {
        std::lock_guard guard(queueLock_);
        ++added_;
        queue_.push_back(Entry{std::move(object), spoolId});
        LockApp();
        length = queue_.size();
    }
    if (queueThread_) {
        PostThreadMessageW(queueThread_, 0x0400, 0, 0); // WM_USER
    }
    // The caller is slowed only after its record is queued and the lock released, so the queue
    // thread can go on emptying the queue meanwhile.
    const uint32_t sleep = BackPressureMs(length, settings_.queueSize);
    if (sleep > 0) {
        LOG_TRACE("Sleeping %d\n", static_cast<int>(sleep));
        Sleep(sleep);
    }
    return true;
}

std::unique_ptr<QObject> LqhostApp::RemoveFromQueue() {
    std::lock_guard guard(queueLock_);
    if (queue_.empty()) {
        return nullptr;
    }
    ++removed_;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty()) {
        queue_.shrink_to_fit();
    }
    // The object's address is the key, so the caller has to keep the object alive until it calls
    // Done or PutBack.
    inProgress_[entry.object.get()] = entry.spoolId;
    UnlockApp();
    return std::move(entry.object);
}

void LqhostApp::Done(QObject& object) {
    int64_t id = 0;
    {
        std::lock_guard guard(queueLock_);
        auto it = inProgress_.find(&object);
        if (it == inProgress_.end()) {
            return;
        }
        id = it->second;
        inProgress_.erase(it);
    }
    if (spool_ && id != 0) {
        // written_ is changed outside queueLock_, so Done and FlushDone have to run on one thread;
        // the queue thread calls both.
        written_.push_back(id);
    }
}

void LqhostApp::FlushDone() {
    // If the removal fails, the ids stay in written_ and go out again with the next flush.
    if (spool_ && spool_->Remove(written_)) {
        written_.clear();
    }
}

// Undoes RemoveFromQueue: the record returns to the front, keeping the order, with its spool id,
// and takes back its application lock.
void LqhostApp::PutBack(std::unique_ptr<QObject> object) {
    std::lock_guard guard(queueLock_);
    int64_t id = 0;
    if (auto it = inProgress_.find(object.get()); it != inProgress_.end()) {
        id = it->second;
        inProgress_.erase(it);
    }
    --removed_;
    queue_.push_front(Entry{std::move(object), id});
    LockApp();
}

size_t LqhostApp::QueueLength() {
    std::lock_guard guard(queueLock_);
    return queue_.size();
}

void LqhostApp::AddClient(ComClient* client) {
    LOG_TRACE("New client added - address %lx",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(client)));
    std::lock_guard guard(clientLock_);
    ++clientsStarted_;
    // The map holds plain pointers that DumpClients follows, so a client has to call RemoveClient
    // before it is destroyed.
    clients_[client] = client;
}

void LqhostApp::RemoveClient(ComClient* client) {
    LOG_TRACE("Deleting Client %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(client)));
    client->DumpInfo();
    std::lock_guard guard(clientLock_);
    clients_.erase(client);
    ++clientsFinished_;
}

void LqhostApp::DumpClients() {
    const std::time_t now = std::time(nullptr);
    std::lock_guard guard(clientLock_);
    // Zero means nothing was logged yet, so the first call always logs; later ones within the
    // interval return at once.
    if (lastDumpClients_ != 0 &&
        now - lastDumpClients_ <
            static_cast<std::time_t>(logcommon::ScaledWait(kDumpClientsSeconds * 1000) / 1000)) {
        return;
    }
    lastDumpClients_ = now;
    LOG_TRACE("Number of active objects %d Objects Started %d Objects Finished %d",
              static_cast<int>(clients_.size()), static_cast<int>(clientsStarted_),
              static_cast<int>(clientsFinished_));
    for (const auto& [client, self] : clients_) {
        self->DumpInfo();
    }
}

void LqhostApp::QueueInformation() {
    const std::time_t now = std::time(nullptr);
    std::lock_guard guard(queueLock_);
    if (lastQueueInformation_ != 0 &&
        now - lastQueueInformation_ <
            static_cast<std::time_t>(logcommon::ScaledWait(kQueueInformationSeconds * 1000) / 1000)) {
        return;
    }
    lastQueueInformation_ = now;
    LOG_TRACE("lqhost_App:: Queue information TimeID = %d Size = %d, Added = %d Removed = %d",
              static_cast<int>(now % 1000), static_cast<int>(queue_.size()), static_cast<int>(added_),
              static_cast<int>(removed_));
}

void LqhostApp::AddToSweep(const std::string& file) {
    std::lock_guard guard(sweepLock_);
    sweepList_.push_back(file);
}

void LqhostApp::SweepExtents() {
    for (;;) {
        std::string file;
        {
            std::lock_guard guard(sweepLock_);
            if (sweepList_.empty()) {
                return;
            }
            // The name is taken out under the lock but swept after its release, so AddToSweep
            // never waits for file work.
            file = std::move(sweepList_.back());
            sweepList_.pop_back();
        }
        extents_.Sweep(file);
    }
}

// Hands the release of a lock to the main thread. QueueManager::OnIdle takes that lock before its
// pass and ends with this call.
void LqhostApp::PostUnlock() {
    uint32_t sequence = 0;
    {
        std::lock_guard guard(unlockLock_);
        sequence = unlocks_.Post();
    }
    PostThreadMessageW(mainThread_, kUnlockMessage, sequence, 0);
}

void LqhostApp::OnUnlock(uint32_t sequence) {
    bool lost = false;
    uint32_t count = 0;
    {
        std::lock_guard guard(unlockLock_);
        count = unlocks_.Handle(sequence, lost);
    }
    if (lost) {
        LOG_TRACE("OnUnlock : Lost a message\n");
    }
    // The number of releases comes from the sequence count, not from one per message, so that a
    // lost message need not leave a lock held.
    for (uint32_t i = 0; i < count; ++i) {
        UnlockApp();
    }
}

// The own count and COM's server process count move together, so each call needs exactly one
// matching UnlockApp.
void LqhostApp::LockApp() {
    ++locks_;
    CoAddRefServerProcess();
}

void LqhostApp::UnlockApp() {
    if (--locks_ == 0) {
        stopping_ = true;
    }
    CoReleaseServerProcess();
}

std::string LqhostApp::LocalisePath(const std::string& path) const {
    return logserver::LocalisePath(path, computerName_);
}

std::string LqhostApp::GetDefaultDatabase() const {
    return settings_.defaultDatabase;
}

uint32_t LqhostApp::NextConnectionNumber() {
    std::lock_guard guard(queueLock_);
    return ++connectionCounter_;
}

std::unique_ptr<logcommon::CAbstractWorkspace> LqhostApp::NewWorkspace() {
    auto workspace = std::make_unique<CABRemWorkspace>();
    workspace->SetCallLimit(settings_.callLimit);
    return workspace;
}

uint32_t LqhostApp::NextOwner() {
    uint32_t owner = ++owner_;
    // When the counter wraps round to 0, it moves on once more, so 0 is never handed out.
    return owner == 0 ? ++owner_ : owner;
}

// Called after a record's work succeeded but before Done, so a spooled record is still in the
// spool and will be met again after the restart.
void CrashAfterRowAdd() {
    CrashPoint("row-add");
}

// Called once a record has left the queue but before its work starts, when a spooled record exists
// only in the spool and in memory.
void CrashBeforeRowAdd() {
    CrashPoint("row-taken");
}

} // namespace logserver

// The injectable wall clock: an offset, or a fixed instant, over CLOCK_REALTIME; kept in this
// process or in an instance's file that all its processes map.
#include "plclock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>

namespace plclock {
namespace {

// The layout of the instance's file; every field is read and written atomically.
struct State {
    int64_t offset;
    int64_t fixedAt;
    int64_t fixed;
};
static_assert(sizeof(State) == 24);

State g_local{};
std::atomic<State*> g_state{&g_local};
std::mutex g_attachLock;
std::string g_attachedPath;

int64_t Load(int64_t& field, std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<int64_t>(field).load(order);
}
void Store(int64_t& field, int64_t value, std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<int64_t>(field).store(value, order);
}

int64_t SystemNanos() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Maps the file; the mapping stays for the life of the process, so readers never see it go.
State* Map(const std::string& path, bool create) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size < off_t(sizeof(State)) && ::ftruncate(fd, sizeof(State)) != 0)) {
        ::close(fd);
        return nullptr;
    }
    void* p = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<State*>(p);
}

bool Attach(const std::string& runtimeDir, bool create) {
    const std::string path = runtimeDir + "/" + kInstanceClockFile;
    std::lock_guard lock(g_attachLock);
    if (g_state.load() != &g_local && g_attachedPath == path)
        return true;
    State* state = Map(path, create);
    if (state == nullptr) {
        // An instance without the file has the process's own clock, not the last instance's.
        g_attachedPath.clear();
        g_state.store(&g_local, std::memory_order_release);
        return false;
    }
    g_attachedPath = path;
    g_state.store(state, std::memory_order_release);
    return true;
}

} // namespace

int64_t NowUnixNanos() {
    State& s = *g_state.load(std::memory_order_acquire);
    if (Load(s.fixed, std::memory_order_acquire) != 0)
        return Load(s.fixedAt) + Load(s.offset);
    return SystemNanos() + Load(s.offset);
}

void SetTestOffset(std::chrono::nanoseconds offset) {
    Store(g_state.load()->offset, offset.count());
}

void AdvanceTestClock(std::chrono::nanoseconds by) {
    std::atomic_ref<int64_t>(g_state.load()->offset).fetch_add(by.count(), std::memory_order_relaxed);
}

void SetTestFixed(int64_t unixNanos) {
    State& s = *g_state.load();
    Store(s.offset, 0);
    Store(s.fixedAt, unixNanos);
    Store(s.fixed, 1, std::memory_order_release);
}

void ResetTestClock() {
    State& s = *g_state.load();
    Store(s.fixed, 0, std::memory_order_release);
    Store(s.offset, 0);
}

void SetTestNow(int64_t unixNanos) {
    State& s = *g_state.load();
    Store(s.fixed, 0, std::memory_order_release);
    Store(s.offset, unixNanos - SystemNanos());
}

bool CreateInstanceClock(const std::string& runtimeDir) {
    ::mkdir(runtimeDir.c_str(), 0700);
    return Attach(runtimeDir, true);
}

bool AttachInstanceClock(const std::string& runtimeDir) {
    return Attach(runtimeDir, false);
}

void DetachInstanceClock() {
    std::lock_guard lock(g_attachLock);
    g_attachedPath.clear();
    g_state.store(&g_local, std::memory_order_release);
}

} // namespace plclock

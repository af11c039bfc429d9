// The consumer of the record queue.  The consumer lock is an flock on a file of the queue
// directory, so a consumer that dies lets the next one in; a delivered record's file is removed only
// at its release, so what a dead consumer had not released is delivered again.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include "KVGShMem.h"
#include "kvgqueue.h"

namespace {

struct Delivery {
    std::string name;
    std::string bytes;
};

struct Consumer {
    std::mutex lock;
    int lockFd = -1;
    int watchFd = -1;
    std::string dir;
    unsigned int nextToken = 1;
    std::map<unsigned int, Delivery> delivered;
    std::set<std::string> deliveredNames;
};

Consumer& State() {
    static Consumer consumer;
    return consumer;
}

// The oldest record not delivered yet, moved into a delivery; false when there is none.
bool TakeUndelivered(Consumer& c, void** data, unsigned int* size, unsigned int* token) {
    for (const std::string& name : kvg::QueuedRecords(c.dir)) {
        if (c.deliveredNames.count(name) != 0)
            continue;
        Delivery delivery{name, {}};
        if (!kvg::ReadRecord(c.dir + "/" + name, delivery.bytes))
            continue; // taken meanwhile by the debugging reader
        unsigned int t = c.nextToken++;
        if (c.nextToken == 0)
            c.nextToken = 1;
        auto& stored = c.delivered[t] = std::move(delivery);
        c.deliveredNames.insert(name);
        *data = stored.bytes.data();
        *size = static_cast<unsigned int>(stored.bytes.size());
        *token = t;
        return true;
    }
    return false;
}

} // namespace

extern "C" {

int Svc_Initialize(void) {
    Consumer& c = State();
    std::lock_guard guard(c.lock);
    if (c.lockFd >= 0)
        return 1;
    std::string dir = kvg::QueueDirectory();
    if (dir.empty() || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST))
        return 0;
    int fd = ::open((dir + "/.consumer").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 0;
    }
    c.lockFd = fd;
    c.dir = dir;
    c.watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (c.watchFd >= 0 && ::inotify_add_watch(c.watchFd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        ::close(c.watchFd);
        c.watchFd = -1;
    }
    return 1;
}

int Svc_Uninitialize(void) {
    Consumer& c = State();
    std::lock_guard guard(c.lock);
    if (c.lockFd < 0)
        return 0;
    // Unreleased records stay queued for the next consumer.
    c.delivered.clear();
    c.deliveredNames.clear();
    if (c.watchFd >= 0)
        ::close(c.watchFd);
    ::close(c.lockFd);
    c.watchFd = c.lockFd = -1;
    return 1;
}

int Svc_Wait4NewData(unsigned int timeoutMs, void** data, unsigned int* size, unsigned int* token) {
    if (data == nullptr || size == nullptr || token == nullptr)
        return 0;
    Consumer& c = State();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int watchFd;
        {
            std::lock_guard guard(c.lock);
            if (c.lockFd >= 0 && TakeUndelivered(c, data, size, token))
                return 1;
            watchFd = c.lockFd >= 0 ? c.watchFd : -1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        if (watchFd < 0) {
            // Not the consumer, or no watch: look again now and then.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
            continue;
        }
        pollfd p{watchFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) > 0) {
            char events[4096];
            while (::read(watchFd, events, sizeof events) > 0) {
            }
        }
    }
}

int Svc_ReleaseData(unsigned int token) {
    Consumer& c = State();
    std::lock_guard guard(c.lock);
    auto found = c.delivered.find(token);
    if (found == c.delivered.end())
        return 0;
    std::remove((c.dir + "/" + found->second.name).c_str());
    c.deliveredNames.erase(found->second.name);
    c.delivered.erase(found);
    return 1;
}
}

// A directory is indexed once it has been listed a few times by this process: the watch is placed
// before the listing and every notification queued since is applied after it, in order, so the index
// is the directory as it stands once the queue is drained.  Indexes are keyed by the directory's
// device and inode, so a path renamed or replaced under us never answers for another directory.
#include "dir_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include "file_text.h"

namespace winrt::dirindex {
namespace {

constexpr int kListingsBeforeIndex = 3;
constexpr size_t kMaxIndexes = 8;
constexpr size_t kMaxCounted = 256;
constexpr int kHighDescriptor = 512;
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_UNMOUNT | IN_ONLYDIR;

using Key = std::pair<dev_t, ino_t>;

struct Index {
    int watch = -1;
    unsigned long lastUse = 0;
    std::unordered_map<std::string, std::set<std::string>> names; // folded -> entries
};

class Indexes {
  public:
    bool Find(const std::string& dir, const std::string& folded, std::string* match) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (owner_ != getpid() || !StillOurs())
            Forget();
        if (disabled_)
            return false;
        struct stat st;
        if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        const Key key{st.st_dev, st.st_ino};
        Drain();
        auto it = indexes_.find(key);
        if (it == indexes_.end()) {
            if (++listings_[key] < kListingsBeforeIndex) {
                if (listings_.size() > kMaxCounted)
                    listings_.clear();
                return false;
            }
            listings_.erase(key);
            if (!Build(dir, key))
                return false;
            it = indexes_.find(key);
            if (it == indexes_.end())
                return false;
        }
        it->second.lastUse = ++clock_;
        auto names = it->second.names.find(folded);
        *match =
            names == it->second.names.end() || names->second.empty() ? std::string() : *names->second.begin();
        return true;
    }

  private:
    // A program closing a descriptor twice may have closed ours, and the number may name another
    // file since: it is read only while it is still a notification instance.
    bool StillOurs() const {
        if (fd_ < 0)
            return true;
        char target[64];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd_)).c_str(), target, sizeof target);
        return n > 0 && std::string_view(target, static_cast<size_t>(n)) == "anon_inode:inotify";
    }

    // A child shares the parent's notification queue; reading it would take the parent's events.
    // A descriptor no longer ours is left alone.
    void Forget() {
        if (fd_ >= 0 && owner_ != getpid() && StillOurs())
            close(fd_);
        fd_ = -1;
        indexes_.clear();
        watches_.clear();
        listings_.clear();
        owner_ = getpid();
    }

    bool Build(const std::string& dir, const Key& key) {
        if (fd_ < 0) {
            fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd_ < 0) {
                disabled_ = true;
                return false;
            }
            // Out of the low numbers a program reuses (and may close twice) at once.
            int high = fcntl(fd_, F_DUPFD_CLOEXEC, kHighDescriptor);
            if (high >= 0) {
                close(fd_);
                fd_ = high;
            }
        }
        if (indexes_.size() >= kMaxIndexes)
            EvictOldest();
        const char* path = dir.empty() ? "." : dir.c_str();
        int watch = inotify_add_watch(fd_, path, kWatchMask);
        if (watch < 0)
            return false;
        DIR* d = opendir(path);
        struct stat st;
        if (d && (fstat(dirfd(d), &st) != 0 || Key{st.st_dev, st.st_ino} != key)) {
            closedir(d);
            d = nullptr;
        }
        if (!d) {
            Unwatch(watch);
            return false;
        }
        Index index;
        index.watch = watch;
        while (dirent* e = readdir(d)) {
            std::string name(e->d_name);
            if (name != "." && name != "..")
                index.names[text::Fold(name)].insert(std::move(name));
        }
        closedir(d);
        indexes_[key] = std::move(index);
        watches_[watch] = key;
        Drain();
        return true;
    }

    void EvictOldest() {
        auto oldest = indexes_.begin();
        for (auto it = indexes_.begin(); it != indexes_.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        Unwatch(oldest->second.watch);
    }

    // Drops the watch and its index; the events still queued for it are read and dropped too, so a
    // later watch given the same number starts clean.
    void Unwatch(int watch) {
        inotify_rm_watch(fd_, watch);
        Drop(watch);
        Drain();
    }

    void Drop(int watch) {
        auto it = watches_.find(watch);
        if (it == watches_.end())
            return;
        indexes_.erase(it->second);
        watches_.erase(it);
    }

    void Drain() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                Apply(*event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void Apply(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            for (const auto& [watch, key] : watches_)
                inotify_rm_watch(fd_, watch);
            indexes_.clear();
            watches_.clear();
            return;
        }
        auto watch = watches_.find(event.wd);
        if (watch == watches_.end())
            return;
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
            if (!(event.mask & IN_IGNORED))
                inotify_rm_watch(fd_, event.wd);
            Drop(event.wd);
            return;
        }
        if (event.len == 0)
            return;
        std::string name(event.name);
        auto& names = indexes_[watch->second].names;
        std::string folded = text::Fold(name);
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            names[folded].insert(std::move(name));
        } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            auto entry = names.find(folded);
            if (entry != names.end() && entry->second.erase(name) && entry->second.empty())
                names.erase(entry);
        }
    }

    std::mutex mutex_;
    pid_t owner_ = getpid();
    int fd_ = -1;
    bool disabled_ = false;
    unsigned long clock_ = 0;
    std::map<Key, Index> indexes_;
    std::map<int, Key> watches_;
    std::map<Key, int> listings_;
};

Indexes& All() {
    static Indexes* all = new Indexes; // outlives the statics of other libraries' exit handlers
    return *all;
}

} // namespace

bool Find(const std::string& dir, const std::string& folded, std::string* match) {
    return All().Find(dir, folded, match);
}

} // namespace winrt::dirindex

// Object bytes in memory, in an attached file and in a database, read in chunks.
#include "object_source.h"
#include "db_database.h"
#include "notesrt/nsferr.h"
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace notesrt::store {

namespace {

class MemorySource final : public ObjectSource {
  public:
    explicit MemorySource(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
    size_t Size() const override { return bytes_->size(); }
    STATUS Read(const ChunkSink& sink) const override {
        std::string_view rest(*bytes_);
        while (!rest.empty()) {
            const size_t n = std::min(rest.size(), kObjectChunk);
            if (STATUS status = sink(rest.substr(0, n)); status != NOERROR) {
                return status;
            }
            rest.remove_prefix(n);
        }
        return NOERROR;
    }
    std::shared_ptr<const std::string> InMemory() const override { return bytes_; }

  private:
    std::shared_ptr<const std::string> bytes_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Kept open from the attach on, so that the file may be removed or replaced by a new one meanwhile;
// one changed in place is refused rather than stored with bytes of two versions.
class FileSource final : public ObjectSource {
  public:
    explicit FileSource(int fd) : fd_(fd) {
        if (::fstat(fd_, &stat_) != 0) {
            stat_.st_size = -1;
        }
    }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    size_t Size() const override { return stat_.st_size < 0 ? 0 : static_cast<size_t>(stat_.st_size); }
    STATUS Read(const ChunkSink& sink) const override {
        if (!Unchanged()) {
            return ERR_ATTACH_CHANGED;
        }
        std::vector<char> buffer(std::min(Size(), kObjectChunk));
        for (size_t offset = 0; offset < Size();) {
            const size_t want = std::min(buffer.size(), Size() - offset);
            const ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return n == 0 ? ERR_ATTACH_CHANGED : ERR_NOT_FOUND_FILE;
            }
            if (STATUS status = sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
                status != NOERROR) {
                return status;
            }
            offset += static_cast<size_t>(n);
        }
        // A write while it was read leaves a newer modification time.
        return Unchanged() ? NOERROR : ERR_ATTACH_CHANGED;
    }

  private:
    bool Unchanged() const {
        struct stat now {};
        return stat_.st_size >= 0 && ::fstat(fd_, &now) == 0 && SameFile(stat_, now);
    }
    int fd_;
    struct stat stat_ {};
};

class StoredSource final : public ObjectSource {
  public:
    StoredSource(std::shared_ptr<Database> database, DWORD id, size_t size, STATUS gone)
        : database_(std::move(database)), id_(id), size_(size), gone_(gone) {}
    size_t Size() const override { return size_; }
    // One blob reads the whole object (reopened at each offset it would walk the pages from the
    // start again); the lock is held for one chunk at a time, so that the sink may use the database.
    STATUS Read(const ChunkSink& sink) const override {
        std::unique_lock lock(database_->Mutex());
        ObjectBlob blob(database_->Conn(), id_, false);
        lock.unlock();
        // Closed under the lock, whichever way the read ends.
        struct Relock {
            std::unique_lock<std::recursive_mutex>& lock;
            ~Relock() { lock.lock(); }
        } relock{lock};
        if (!blob.IsOpen() || blob.Size() != size_) {
            return gone_;
        }
        std::string buffer(std::min(size_, kObjectChunk), '\0');
        for (size_t offset = 0; offset < size_;) {
            const size_t n = std::min(buffer.size(), size_ - offset);
            {
                std::lock_guard chunk(database_->Mutex());
                if (STATUS status = blob.Read(offset, buffer.data(), n); status != NOERROR) {
                    return status == ERR_NO_OBJECT ? gone_ : status;
                }
            }
            if (STATUS status = sink(std::string_view(buffer.data(), n)); status != NOERROR) {
                return status;
            }
            offset += n;
        }
        return NOERROR;
    }

  private:
    std::shared_ptr<Database> database_;
    DWORD id_;
    size_t size_;
    STATUS gone_;
};

} // namespace

ObjectRef MemoryObject(std::shared_ptr<const std::string> bytes) {
    return std::make_shared<MemorySource>(std::move(bytes));
}

ObjectRef FileObject(int fd) {
    return std::make_shared<FileSource>(fd);
}

ObjectRef StoredObject(std::shared_ptr<Database> database, DWORD id, size_t size, STATUS gone) {
    return std::make_shared<StoredSource>(std::move(database), id, size, gone);
}

STATUS ReadWhole(const ObjectSource& source, std::shared_ptr<const std::string>* bytes) {
    if (auto held = source.InMemory(); held != nullptr) {
        *bytes = std::move(held);
        return NOERROR;
    }
    auto whole = std::make_shared<std::string>();
    whole->reserve(source.Size());
    if (STATUS status = source.Read([&](std::string_view chunk) -> STATUS {
            whole->append(chunk);
            return NOERROR;
        });
        status != NOERROR) {
        return status;
    }
    *bytes = std::move(whole);
    return NOERROR;
}

} // namespace notesrt::store

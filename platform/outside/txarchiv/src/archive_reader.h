// One pass over the members of an archive (zip, tar, gzip-compressed tar) read with libarchive:
// headers in order, each member's data once, names checked before a caller sees them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct archive;

namespace txarc {

struct Member {
    uint32_t index = 0;
    std::string name;  // "/" between directories, a trailing "/" for a directory
    uint32_t kind = 0; // TXARC_KIND_...
    uint64_t size = 0;
};

class ArchiveReader {
  public:
    // From a file (POSIX path) or from bytes that the caller keeps alive; null when libarchive
    // cannot be started on the source (a missing file gives null too).
    static std::unique_ptr<ArchiveReader> FromFile(const std::string& path);
    static std::unique_ptr<ArchiveReader> FromMemory(const void* data, size_t size);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // TXARC_FOUND with the next member, TXARC_END, or TXARC_ERR_*.  A refused member is still
    // described in `member`; the walk may go on after it.
    int Next(Member& member);
    // Streams the data of the member last found to the sink (which answers false to stop); false
    // when the data cannot be read, when it was read already or the sink stopped.
    bool ReadData(const std::function<bool(const void*, size_t)>& sink);
    // The member last found, if any.
    const Member* Current() const { return found_ ? &current_ : nullptr; }
    // Whether the data of the member last found can still be read.
    bool DataAvailable() const { return found_ && !dataRead_ && !failed_; }
    // Whether a header has been asked for since the source was opened.
    bool Started() const { return next_ > 0 || failed_; }
    // Back to before the first member (the source is opened again).
    bool Rewind();

  private:
    ArchiveReader() = default;
    bool Open();
    void Close();

    std::string path_;
    const void* data_ = nullptr;
    size_t size_ = 0;
    struct archive* archive_ = nullptr;
    Member current_;
    bool found_ = false;
    bool dataRead_ = false;
    bool failed_ = false;
    uint32_t next_ = 0;
};

} // namespace txarc

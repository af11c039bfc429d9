// Named shared segments: files under a directory that the processes of an instance map.  A segment
// either lives while some process holds it (a dead holder's segment counts as gone and the next
// creator gets it new and zero-filled) or until it is removed.
#pragma once
#include "plshm/mapping.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plshm {

enum class Lifetime {
    WhileHeld,    // removed when its last holder closes it; unheld files are stale
    UntilRemoved, // stays until Remove() or ClearStale(); every opener asks for the same size
};

enum class Disposition {
    CreateOrOpen,
    OpenExisting, // ENOENT when there is none
    CreateNew,    // EEXIST when it exists
};

class Segment;

struct SegmentRequest {
    std::string dir;   // created (mode 0700) when missing
    std::string name;  // any text; see SafeFileName
    uint64_t size = 0; // the size a creator gives the file (zero-filled)
    Disposition disposition = Disposition::CreateOrOpen;
    Lifetime lifetime = Lifetime::WhileHeld;
    // Run by the creator while no other process can open the segment; false abandons the creation.
    std::function<bool(Segment&)> initialise;
};

// One process's hold on a segment.  Holds are per object: two opens in one process are two holders.
// Handles are close-on-exec, and a forked child must not use its parent's segments.
class Segment {
  public:
    // nullptr on failure with error set: ENOENT, EEXIST, ECANCELED (initialise refused), else errno.
    static std::unique_ptr<Segment> Open(const SegmentRequest& request, int& error);
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    bool created() const { return created_; }
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // The size of the file now; another process may have grown it.
    uint64_t FileSize() const;
    // Extends the file with zeros to at least size bytes; never shrinks.  0 or errno.
    int Grow(uint64_t size);
    // Maps length bytes from offset (a multiple of the page size).  An empty Mapping on failure.
    Mapping Map(uint64_t offset, size_t length, bool writable, int& error) const;
    // Removes the file now (the hold ends when the object goes).  0 or errno.
    int Remove();

  private:
    Segment(std::string dir, std::string path, int fd, Lifetime lifetime, bool created);
    static std::unique_ptr<Segment> OpenLocked(const SegmentRequest& request, const std::string& path,
                                               int& error);
    static std::unique_ptr<Segment> OpenPersistent(const SegmentRequest& request, const std::string& path,
                                                   int& error);

    std::string dir_;
    std::string path_;
    int fd_;
    Lifetime lifetime_;
    bool created_;
    bool removed_ = false;
};

// Removes every segment file in dir that no live process holds (a server's start).  Other files stay.
// Returns how many were removed.
int ClearStale(const std::string& dir);

// Creates dir and its missing parents with mode 0700.  0 or errno.
int MakeDirectories(const std::string& dir);

} // namespace plshm

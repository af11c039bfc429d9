// Walks the members of a 7z archive through libarchive, one after the other in a stream: a solid
// block is decoded as its members are read, never held whole, and each member is checked against its
// CRC-32.  (The decomposition library drops a member whose data is damaged without a word.)
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include "bytesource.h"
#include "decoders.h"

struct archive;

namespace txscan {

enum class SevenZipStep { Member, End, Encrypted, Truncated, Corrupt };
enum class SevenZipData { Ok, Encrypted, Truncated, Corrupt, Unsupported, Stopped };

// Whether the source starts as a 7z archive.
bool IsSevenZip(ByteSource& source);

class SevenZipWalk {
  public:
    explicit SevenZipWalk(ByteSource& source);
    ~SevenZipWalk();
    SevenZipWalk(const SevenZipWalk&) = delete;
    SevenZipWalk& operator=(const SevenZipWalk&) = delete;

    // The next member's header.  `file` is false for folders and other entries without data.
    SevenZipStep Next(std::string* name, uint64_t* size, bool* file);
    // The current member's data into the sink.
    SevenZipData Read(const ChunkSink& sink);
    // Passes over the rest of the current member (a solid block is decoded all the same);
    // `goOn(bytes)` is asked between pieces and stops it with false.
    SevenZipData Pass(const std::function<bool(uint64_t)>& goOn);

  private:
    static ssize_t ReadCallback(struct archive*, void* self, const void** buffer);
    static int64_t SeekCallback(struct archive*, void* self, int64_t offset, int whence);
    static int64_t SkipCallback(struct archive*, void* self, int64_t request);
    SevenZipData Failure() const;

    ByteSource& m_source;
    struct archive* m_archive = nullptr;
    bool m_open = false;
    bool m_encryptedEntry = false;
    uint64_t m_position = 0;
    bool m_hitEnd = false;      // libarchive asked for bytes past the end of the source
    uint64_t m_memberStart = 0; // where the source was when the member's header was read
    std::string m_buffer;
};

} // namespace txscan

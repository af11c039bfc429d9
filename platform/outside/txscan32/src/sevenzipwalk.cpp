/*
 * Feeds a 7z archive from a ByteSource to libarchive through read, seek and skip callbacks, and
 * turns its return codes into the step and data results of the walk. The constructor checks the
 * start header and opens the archive; after that Next() moves to a member, and Read() or Pass()
 * decodes the data of that member. The callbacks share one position in the source and a flag for
 * access past its end. That flag is what separates a truncated archive from a corrupt one when
 * libarchive reports an error.
 */
#include "sevenzipwalk.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace txscan {
namespace {

constexpr size_t kChunk = 64 * 1024;
const uint8_t kMagic[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// Whether the next header that the start header names lies within the archive.  The library
// allocates what the start header claims before it finds the claim false: a few hundred bytes could
// ask for gigabytes.  One past the end is the header of an archive that was cut.
bool NextHeaderWithin(ByteSource& source) {
    uint8_t head[32];
    if (source.Size() < sizeof head || !source.ReadAt(0, head, sizeof head))
        return false;
    // Reads eight bytes as a little-endian number, from the highest byte down: 01 02 followed by
    // six zeros gives 0x0201.
    auto le64 = [&](size_t at) {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | head[at + static_cast<size_t>(i)];
        return value;
    };
    // The offset counts from the end of the 32-byte start header. Subtracting instead of adding
    // keeps huge values from wrapping: with 100 bytes after the header, offset 90 and length 20
    // fail because 20 is more than 10.
    const uint64_t offset = le64(12), length = le64(20), rest = source.Size() - sizeof head;
    return offset <= rest && length <= rest - offset;
}

} // namespace

bool IsSevenZip(ByteSource& source) {
    uint8_t head[sizeof kMagic];
    return source.Size() >= sizeof head && source.ReadAt(0, head, sizeof head) &&
           std::memcmp(head, kMagic, sizeof head) == 0;
}

// Nothing is thrown on failure: m_open stays false and the first Next() tells why. With the flag
// set here that is Truncated, otherwise Corrupt.
SevenZipWalk::SevenZipWalk(ByteSource& source) : m_source(source), m_buffer(kChunk, '\0') {
    if (!NextHeaderWithin(source)) {
        m_hitEnd = true;
        return;
    }
    m_archive = archive_read_new();
    if (m_archive == nullptr)
        return;
    archive_read_support_format_7zip(m_archive);
    archive_read_set_read_callback(m_archive, &SevenZipWalk::ReadCallback);
    // Seeking is required because a 7z archive keeps its directory of members behind the packed
    // data.
    archive_read_set_seek_callback(m_archive, &SevenZipWalk::SeekCallback);
    archive_read_set_skip_callback(m_archive, &SevenZipWalk::SkipCallback);
    archive_read_set_callback_data(m_archive, this);
    m_open = archive_read_open1(m_archive) == ARCHIVE_OK;
}

SevenZipWalk::~SevenZipWalk() {
    if (m_archive != nullptr)
        archive_read_free(m_archive);
}

// Hands out m_buffer itself, so the data stays valid until the next read overwrites it. Returning
// 0 means end of input to libarchive, and -1 means a read error.
ssize_t SevenZipWalk::ReadCallback(struct archive*, void* data, const void** buffer) {
    auto* self = static_cast<SevenZipWalk*>(data);
    *buffer = self->m_buffer.data();
    uint64_t size = self->m_source.Size();
    if (self->m_position >= size) {
        self->m_hitEnd = true;
        return 0;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(self->m_buffer.size(), size - self->m_position));
    if (!self->m_source.ReadAt(self->m_position, self->m_buffer.data(), n))
        return -1;
    self->m_position += n;
    return static_cast<ssize_t>(n);
}

int64_t SevenZipWalk::SeekCallback(struct archive*, void* data, int64_t offset, int whence) {
    auto* self = static_cast<SevenZipWalk*>(data);
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(self->m_position)
                                        : static_cast<int64_t>(self->m_source.Size());
    int64_t to = base + offset;
    if (to < 0)
        return ARCHIVE_FATAL;
    // Seeking exactly to the end is legitimate; only a target beyond it marks the archive as cut.
    // The position is stored all the same, and a later read there returns 0.
    if (static_cast<uint64_t>(to) > self->m_source.Size())
        self->m_hitEnd = true;
    self->m_position = static_cast<uint64_t>(to);
    return to;
}

int64_t SevenZipWalk::SkipCallback(struct archive*, void* data, int64_t request) {
    auto* self = static_cast<SevenZipWalk*>(data);
    uint64_t size = self->m_source.Size();
    // The position may lie past the end after a seek. With size 100 and position 120 the inner
    // minimum gives 100, so nothing is left instead of the subtraction wrapping.
    uint64_t left = size - std::min(size, self->m_position);
    uint64_t skip = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(request, 0)), left);
    self->m_position += skip;
    return static_cast<int64_t>(skip);
}

SevenZipStep SevenZipWalk::Next(std::string* name, uint64_t* size, bool* file) {
    if (!m_open)
        return m_hitEnd ? SevenZipStep::Truncated : SevenZipStep::Corrupt;
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(m_archive, &entry);
    if (rc == ARCHIVE_EOF)
        return SevenZipStep::End;
    // A warning still delivers a usable entry, so only worse codes end the walk. Clearing m_open
    // keeps later calls from touching the failed archive.
    if (rc < ARCHIVE_WARN) {
        m_open = false;
        // Asked before the truncation flag, so that encryption is named as the cause when both
        // apply.
        if (archive_read_has_encrypted_entries(m_archive) > 0)
            return SevenZipStep::Encrypted;
        return m_hitEnd ? SevenZipStep::Truncated : SevenZipStep::Corrupt;
    }
    const char* path = archive_entry_pathname_utf8(entry);
    // The UTF-8 form is null when the name cannot be converted; the unconverted name is then used,
    // and an empty one if that is missing too.
    if (path == nullptr)
        path = archive_entry_pathname(entry);
    *name = path != nullptr ? path : "";
    *size = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    *file = archive_entry_filetype(entry) == AE_IFREG;
    m_encryptedEntry = archive_entry_is_data_encrypted(entry) != 0;
    m_memberStart = m_position;
    return SevenZipStep::Member;
}

// Picks the most specific cause first: encryption, then a source that ended early, then the error
// text of libarchive.
SevenZipData SevenZipWalk::Failure() const {
    if (m_encryptedEntry)
        return SevenZipData::Encrypted;
    if (m_hitEnd)
        return SevenZipData::Truncated;
    const char* text = archive_error_string(m_archive);
    // Leaving out the first letter matches both "Unsupported" and "unsupported".
    if (text != nullptr && std::strstr(text, "nsupported") != nullptr)
        return SevenZipData::Unsupported;
    return SevenZipData::Corrupt;
}

SevenZipData SevenZipWalk::Read(const ChunkSink& sink) {
    if (m_encryptedEntry)
        return SevenZipData::Encrypted;
    std::vector<uint8_t> out(kChunk);
    for (;;) {
        la_ssize_t n = archive_read_data(m_archive, out.data(), out.size());
        if (n == 0)
            return SevenZipData::Ok;
        // Warnings are negative as well, so they also count as a failure of the member.
        if (n < 0)
            return Failure();
        // The third argument is how far the source has advanced since the member's header was
        // read. It moves in buffer-sized steps and can be 0 for a small member whose packed bytes
        // were fetched earlier.
        if (!sink(out.data(), static_cast<size_t>(n), m_position - m_memberStart))
            return SevenZipData::Stopped;
    }
}

// Decodes like Read() but drops the data, so damage and encryption are reported in the same way;
// goOn receives the size of each decoded piece.
SevenZipData SevenZipWalk::Pass(const std::function<bool(uint64_t)>& goOn) {
    return Read([&](const uint8_t*, size_t n, uint64_t) { return goOn(n); });
}

} // namespace txscan

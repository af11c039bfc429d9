// The walk over an archive's members with libarchive, and the member rules of the library.
#include "archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include "txarchiv.h"
#include "txutil32.h"

namespace txarc {

namespace {

// Reads an archive forward through libarchive, classifying each member and checking its name
// before handing it on. Next reads one header and makes that member current; ReadData then streams
// its data, once. Since the pass only goes forward, going back means closing and reopening the
// source, which Rewind does. An error that ends the pass sets failed_, and Next and ReadData then
// refuse until a Rewind succeeds.
constexpr size_t kBlockSize = 64 * 1024;

// Links are tested before the file type, because a hard link can carry the regular file type and
// would otherwise pass as TXARC_KIND_FILE.
uint32_t KindOf(struct archive_entry* entry) {
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
        return TXARC_KIND_OTHER;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
        return TXARC_KIND_FILE;
    case AE_IFDIR:
        return TXARC_KIND_DIRECTORY;
    default:
        return TXARC_KIND_OTHER;
    }
}

// Prefers the UTF-8 form and falls back to the name as libarchive holds it. With neither the name
// is empty, and Next refuses the member.
std::string NameOf(struct archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name)
        name = archive_entry_pathname(entry);
    return name ? name : "";
}

} // namespace

std::unique_ptr<ArchiveReader> ArchiveReader::FromFile(const std::string& path) {
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader);
    reader->path_ = path;
    if (!reader->Open())
        return nullptr;
    return reader;
}

std::unique_ptr<ArchiveReader> ArchiveReader::FromMemory(const void* data, size_t size) {
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader);
    reader->data_ = data;
    reader->size_ = size;
    if (!reader->Open())
        return nullptr;
    return reader;
}

ArchiveReader::~ArchiveReader() {
    Close();
}

bool ArchiveReader::Open() {
    archive_ = archive_read_new();
    if (!archive_)
        return false;
    // Only what update packages come in: zip, and tar plain or gzip-compressed.
    archive_read_support_format_zip(archive_);
    archive_read_support_format_tar(archive_);
    archive_read_support_filter_gzip(archive_);
    archive_read_support_filter_none(archive_);
    int result = data_ ? archive_read_open_memory(archive_, data_, size_)
                       : archive_read_open_filename(archive_, path_.c_str(), kBlockSize);
    if (result != ARCHIVE_OK) {
        // The handle exists although opening failed; Close frees it and leaves archive_ null.
        Close();
        return false;
    }
    found_ = false;
    dataRead_ = false;
    failed_ = false;
    // Numbering restarts with each opening, so a member has the same index on every pass; finding
    // a member again by its index depends on this.
    next_ = 0;
    return true;
}

void ArchiveReader::Close() {
    if (archive_) {
        archive_read_free(archive_);
        archive_ = nullptr;
    }
}

bool ArchiveReader::Rewind() {
    Close();
    return Open();
}

int ArchiveReader::Next(Member& member) {
    if (!archive_ || failed_)
        return TXARC_ERR_DAMAGED;
    // Cleared before the read, so that after the end or an error Current() gives null instead of
    // the previous member.
    found_ = false;
    struct archive_entry* entry = nullptr;
    int result = archive_read_next_header(archive_, &entry);
    if (result == ARCHIVE_EOF)
        return TXARC_END;
    // A mere warning still delivers a usable header; anything worse ends the pass.
    if (result < ARCHIVE_WARN) {
        failed_ = true;
        return TXARC_ERR_DAMAGED;
    }
    current_ = Member{};
    current_.index = next_++;
    current_.name = NameOf(entry);
    current_.kind = KindOf(entry);
    current_.size = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    if (current_.kind == TXARC_KIND_DIRECTORY && (current_.name.empty() || current_.name.back() != '/'))
        current_.name += '/';
    // Set before the checks below, so a refused member is current too and has used up its index.
    found_ = true;
    dataRead_ = false;
    member = current_;
    // "./" names the directory unpacked into: harmless for a directory, nothing to name a file.
    int check = txUtlCheckMemberName(current_.name.c_str());
    if (check != TXUTL_NAME_OK && !(check == TXUTL_NAME_EMPTY && current_.kind == TXARC_KIND_DIRECTORY))
        return TXARC_ERR_UNSAFE_NAME;
    // Reached only with an accepted name: a symlink called "../x" is reported as
    // TXARC_ERR_UNSAFE_NAME, not by its type.
    if (current_.kind == TXARC_KIND_OTHER)
        return TXARC_ERR_MEMBER_TYPE;
    return TXARC_FOUND;
}

bool ArchiveReader::ReadData(const std::function<bool(const void*, size_t)>& sink) {
    if (!archive_ || !found_ || dataRead_ || failed_)
        return false;
    // Set before the first read, so a stream that fails or is stopped by the sink also counts as
    // used up.
    dataRead_ = true;
    std::vector<char> buffer(kBlockSize);
    for (;;) {
        la_ssize_t n = archive_read_data(archive_, buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            // A member whose data fails may still be followed by readable ones (zip), but a
            // stream that broke (tar.gz) cannot go on.
            if (n == ARCHIVE_FATAL)
                failed_ = true;
            return false;
        }
        if (!sink(buffer.data(), static_cast<size_t>(n)))
            return false;
    }
}

} // namespace txarc

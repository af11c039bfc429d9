// Fixture archives written with libarchive.
#include "archive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace txarc::testing {

namespace {

using ArchivePtr = std::unique_ptr<struct archive, decltype(&archive_write_free)>;
using EntryPtr = std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)>;

// Builds small archives in memory with libarchive and reads or writes whole files for tests.
// ArchiveBytes sets up a writer over a buffer of fixed size, has WriteMembers add the members in
// order, closes the writer and cuts the buffer to the bytes used; WriteArchive stores that result.
// Results worse than a warning become std::runtime_error.
void Check(struct archive* a, int result, const char* what) {
    if (result < ARCHIVE_WARN)
        throw std::runtime_error(std::string(what) + ": " +
                                 (archive_error_string(a) ? archive_error_string(a) : "?"));
}

void SetFormat(struct archive* a, ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat::Zip:
        Check(a, archive_write_set_format_zip(a), "zip format");
        break;
    case ArchiveFormat::Tar:
        // Restricted pax writes plain tar headers and adds extended ones only where a member needs
        // them.
        Check(a, archive_write_set_format_pax_restricted(a), "tar format");
        break;
    case ArchiveFormat::TarGz:
        Check(a, archive_write_set_format_pax_restricted(a), "tar format");
        Check(a, archive_write_add_filter_gzip(a), "gzip filter");
        break;
    }
}

void WriteMembers(struct archive* a, const std::vector<ArchiveMember>& members) {
    for (const auto& member : members) {
        EntryPtr entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        // A fixed time keeps the member headers independent of the clock.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (member.type) {
        case ArchiveMember::Type::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            // Must be known before the header is written, because tar stores the size there, ahead
            // of the data.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.data.size()));
            break;
        case ArchiveMember::Type::Directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            break;
        case ArchiveMember::Type::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink(entry.get(), member.link.c_str());
            break;
        case ArchiveMember::Type::Hardlink:
            // A hard link has the regular file type and is told apart only by its link target; no
            // data follows it.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_hardlink(entry.get(), member.link.c_str());
            break;
        }
        Check(a, archive_write_header(a, entry.get()), "member header");
        if (member.type == ArchiveMember::Type::File && !member.data.empty() &&
            archive_write_data(a, member.data.data(), member.data.size()) < 0)
            Check(a, ARCHIVE_FATAL, "member data");
    }
}

} // namespace

void WriteArchive(const std::string& path, ArchiveFormat format, const std::vector<ArchiveMember>& members) {
    WriteFileBytes(path, ArchiveBytes(format, members));
}

std::string ArchiveBytes(ArchiveFormat format, const std::vector<ArchiveMember>& members) {
    ArchivePtr a(archive_write_new(), &archive_write_free);
    SetFormat(a.get(), format);
    // The memory writer cannot grow its buffer, so the size is estimated generously: 1 MiB plus,
    // for each member, twice its data and 1024 bytes. Three members with 100014 bytes in all get
    // 1048576 + 200028 + 3072 = 1251676.
    size_t capacity = 1 << 20;
    for (const auto& member : members)
        capacity += member.data.size() * 2 + 1024;
    std::string buffer(capacity, '\0');
    size_t used = 0;
    // libarchive keeps the address of used and updates it as it writes, so the variable must live
    // until the close.
    Check(a.get(), archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used), "open");
    WriteMembers(a.get(), members);
    // Closing writes what ends the archive, such as the zip directory, so used is final only after
    // this and the resize must wait for it.
    Check(a.get(), archive_write_close(a.get()), "close");
    buffer.resize(used);
    return buffer;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    // Truncating matters when the path already holds a longer file, whose tail would otherwise
    // remain.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace txarc::testing

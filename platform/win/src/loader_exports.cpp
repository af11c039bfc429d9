// Reading a library's export table from its ELF section.
#include "loader_exports.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "version_elf.h"
#include "winrt/winerror.h"

namespace winrt::loader {

namespace {

constexpr char kMagic[8] = {'T', 'V', 'X', 'E', 'X', 'P', 'T', '\0'};

// Each call opens and parses the file again. A file that cannot be opened, a failed section read
// and a damaged table all end in an empty list, so the lookups built on this cannot tell them from
// a table without the export.
std::vector<ExportEntry> TableOf(const std::string& path) {
    std::vector<ExportEntry> entries;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return entries;
    struct stat st;
    std::vector<uint8_t> section;
    if (fstat(fd, &st) == 0) {
        winrt::version::FileSource source(fd, static_cast<uint64_t>(st.st_size));
        if (winrt::version::ReadElfSection(source, ".talvex_exports", &section) != ERROR_SUCCESS)
            section.clear();
    }
    close(fd);
    if (!ParseExportTable(section, &entries))
        entries.clear();
    return entries;
}

} // namespace

// The layout is the 8 magic bytes, a 32-bit little-endian count, then per entry a 16-bit ordinal,
// one length byte each for name and symbol, and the two texts without terminators. When a later
// entry is cut short, the earlier ones are still in *entries, which is why TableOf clears the list
// on false.
bool ParseExportTable(const std::vector<uint8_t>& section, std::vector<ExportEntry>* entries) {
    entries->clear();
    if (section.size() < 12 || std::memcmp(section.data(), kMagic, sizeof kMagic) != 0)
        return false;
    uint32_t count =
        section[8] | section[9] << 8 | section[10] << 16 | static_cast<uint32_t>(section[11]) << 24;
    size_t at = 12;
    for (uint32_t i = 0; i < count; ++i) {
        // `at` never passes the section's size, so this subtraction cannot wrap. A count that is
        // too large simply runs into this check.
        if (section.size() - at < 4)
            return false;
        ExportEntry entry;
        entry.ordinal = static_cast<WORD>(section[at] | section[at + 1] << 8);
        size_t nameLength = section[at + 2], symbolLength = section[at + 3];
        at += 4;
        if (section.size() - at < nameLength + symbolLength)
            return false;
        entry.name.assign(reinterpret_cast<const char*>(&section[at]), nameLength);
        entry.symbol.assign(reinterpret_cast<const char*>(&section[at + nameLength]), symbolLength);
        at += nameLength + symbolLength;
        entries->push_back(std::move(entry));
    }
    return true;
}

std::string ExportSymbol(const std::string& path, WORD ordinal) {
    // Zero marks an entry without an ordinal, so searching for it would match the first export
    // that has only a name.
    if (ordinal == 0)
        return {};
    for (const ExportEntry& entry : TableOf(path)) {
        if (entry.ordinal == ordinal)
            return entry.symbol;
    }
    return {};
}

std::string ExportSymbol(const std::string& path, const std::string& name) {
    for (const ExportEntry& entry : TableOf(path)) {
        if (entry.name == name)
            return entry.symbol;
    }
    return {};
}

} // namespace winrt::loader

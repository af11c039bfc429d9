// Reading message tables: from section bytes, and from the section of a program or library file.
#include "loader_name.h"
#include "version_elf.h"
#include "winrt/formatmessage.h"
#include "winrt/messagetable.h"
#include "winrt/winerror.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decodes message tables and looks up one message by id in a program or library file. The layout
// is an 8-byte magic, a 32-bit count, then for each message an id, a length and that many bytes of
// text. Numbers are assembled byte by byte as little-endian, so neither alignment nor the host's
// byte order matters. The file lookup reads the section out of the ELF file, parses it whole and
// then searches the resulting map.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Fills a local map first, so *messages is untouched on failure. A null messages just checks the
// format. When an id occurs twice, the later text wins.
bool WinRtParseMessageTable(const void* data, size_t size, std::map<DWORD, std::string>* messages) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < 12 || std::memcmp(bytes, TALVEX_MESSAGES_MAGIC, 8) != 0)
        return false;
    uint32_t count = Le32(bytes + 8);
    size_t at = 12;
    std::map<DWORD, std::string> table;
    for (uint32_t i = 0; i < count; ++i) {
        // at never exceeds size, so the subtraction can't wrap, whereas at + length could. With
        // size 30 and at 12, the 8-byte head fits and leaves 10 bytes, so a length of 11 is
        // refused.
        if (size - at < 8)
            return false;
        uint32_t id = Le32(bytes + at), length = Le32(bytes + at + 4);
        at += 8;
        if (size - at < length)
            return false;
        table[id].assign(reinterpret_cast<const char*>(bytes + at), length);
        at += length;
    }
    if (messages)
        *messages = std::move(table);
    return true;
}

DWORD WinRtMessageFromFile(const char* path, DWORD id, std::string* text) {
    int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0 && path) // a Windows library name "X.dll" stands for our "X.so"
        fd = ::open(winrt::loader::SharedObjectName(path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return ERROR_FILE_NOT_FOUND;
    }
    std::vector<uint8_t> section;
    // The descriptor has to stay open for this read; it is closed before the result is looked at,
    // so both outcomes release it.
    DWORD error = winrt::version::ReadElfSection(
        winrt::version::FileSource(fd, static_cast<uint64_t>(st.st_size)), TALVEX_MESSAGES_SECTION, &section);
    ::close(fd);
    if (error != ERROR_SUCCESS)
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    std::map<DWORD, std::string> table;
    if (!WinRtParseMessageTable(section.data(), section.size(), &table))
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    auto it = table.find(id);
    if (it == table.end())
        return ERROR_MR_MID_NOT_FOUND;
    if (text)
        *text = it->second;
    return ERROR_SUCCESS;
}

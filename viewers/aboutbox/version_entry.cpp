/*
 * Looks up one string in a module's version resource and copies it, cut to size, into the caller's
 * buffer. ReadNarrow does the search in steps, each needing the one before: module to file name,
 * file to version block, block to translation pair, pair to entry. The two public readers share it
 * and differ only in how they convert and cut. Both check the buffer first and empty it before the
 * search, so a failed search leaves an empty text.
 */
#include "viewers/aboutbox/version_entry.h"
#include "winrt/stringapiset.h"
#include "winrt/version.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace aboutbox {

namespace {

bool ReadNarrow(HMODULE module, const char* entry, std::string* value) {
    char file[260] = {};
    const DWORD length = GetModuleFileNameA(module, file, sizeof file);
    // A length equal to the buffer size means the path was cut, and a cut path would name another
    // file or none.
    if (length == 0 || length >= sizeof file)
        return false;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &handle);
    if (size == 0)
        return false;
    std::vector<unsigned char> block(size, 0);
    if (!GetFileVersionInfoA(file, handle, size, block.data()))
        return false;
    void* translation = nullptr;
    UINT translationLength = 0;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation, &translationLength) ||
        translationLength < 4)
        return false;
    // One translation is two 16-bit words, language and code page, which is why fewer than 4 bytes
    // were refused above.
    WORD pair[2];
    std::memcpy(pair, translation, sizeof pair);
    char query[128];
    // Each word becomes four hex digits: 0x0409 and 0x04e4 give
    // "\StringFileInfo\040904e4\ProductVersion".
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", pair[0], pair[1], entry);
    void* found = nullptr;
    UINT foundLength = 0;
    // The result points into block, so the text has to be copied before block is destroyed on
    // return.
    if (!VerQueryValueA(block.data(), query, &found, &foundLength) || found == nullptr)
        return false;
    *value = static_cast<const char*>(found);
    return true;
}

} // namespace

bool ReadVersionEntry(HMODULE module, const char* entry, char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0)
        return false;
    buffer[0] = '\0';
    std::string value;
    if (!ReadNarrow(module, entry, &value))
        return false;
    size_t n = std::min(value.size(), capacity - 1);
    // A cut never splits a character of the code page (UTF-8 here).
    while (n < value.size() && n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return true;
}

bool ReadVersionEntryW(HMODULE module, const char* entry, WCHAR* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0)
        return false;
    buffer[0] = 0;
    std::string value;
    if (!ReadNarrow(module, entry, &value))
        return false;
    if (value.empty())
        return true;
    // Cut to the capacity: a value longer than the buffer fills it and keeps its terminator.
    std::vector<WCHAR> wide(value.size() + 1, 0);
    const int n = MultiByteToWideChar(CP_ACP, 0, value.c_str(), static_cast<int>(value.size()), wide.data(),
                                      static_cast<int>(wide.size()));
    const size_t kept = std::min(static_cast<size_t>(n > 0 ? n : 0), capacity - 1);
    std::memcpy(buffer, wide.data(), kept * sizeof(WCHAR));
    buffer[kept] = 0;
    return true;
}

} // namespace aboutbox

// GetFileVersionInfoSize, GetFileVersionInfo and VerQueryValue over the version record of an ELF
// program or library.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "file_path.h"
#include "file_text.h"
#include "version_elf.h"
#include "version_info.h"
#include "winrt/versionrecord.h"

namespace {

using namespace winrt::version;

// stat follows symbolic links, so a link to a regular file counts, while a directory does not.
bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file a Windows path stands for: itself, else "X.so" for "X.dll" and "X" for "X.exe".
bool Locate(const std::string& windowsPath, std::string* path) {
    if (!winrt::path::Resolve(std::string_view(windowsPath), path))
        return false;
    if (IsFile(*path))
        return true;
    // Requires something in front of the four-character extension. "lib/foo.dll" is tried as
    // "lib/foo.so" and "bar.exe" as "bar"; another extension leaves the string empty and ends the
    // search.
    if (path->size() > 4) {
        std::string_view extension = std::string_view(*path).substr(path->size() - 4);
        std::string stem = path->substr(0, path->size() - 4);
        std::string other = winrt::text::EqualNoCase(extension, ".dll")   ? stem + ".so"
                            : winrt::text::EqualNoCase(extension, ".exe") ? stem
                                                                          : std::string();
        if (!other.empty() && IsFile(winrt::path::ResolveNoCase(other))) {
            *path = winrt::path::ResolveNoCase(other);
            return true;
        }
    }
    SetLastError(winrt::path::ErrorFromErrno(ENOENT, *path));
    return false;
}

// Takes the version section out of the ELF data, parses the record in it and builds the block that
// queries read. The first step to fail decides the error, and block is then left untouched.
DWORD BlockFromSource(const ByteSource& source, std::vector<uint8_t>* block) {
    std::vector<uint8_t> record;
    DWORD error = ReadElfSection(source, TALVEX_VERSION_SECTION, &record);
    if (error != ERROR_SUCCESS)
        return error;
    VersionInfo info;
    if ((error = ParseRecord(record, &info)) != ERROR_SUCCESS)
        return error;
    *block = BuildBlock(info);
    return ERROR_SUCCESS;
}

// The block of `windowsPath`; false with the last error set.
bool ReadBlock(const std::string& windowsPath, std::vector<uint8_t>* block) {
    std::string path;
    if (!Locate(windowsPath, &path))
        return false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        // The error is taken before close, which may change errno. fstat runs only if open
        // succeeded, so errno belongs to the call that failed.
        DWORD error = winrt::path::ErrorFromErrno(errno, path);
        if (fd >= 0)
            close(fd);
        SetLastError(error);
        return false;
    }
    // The size from fstat becomes the bound for reads from the file. The descriptor is needed just
    // until the block is built, and it is closed before the result is looked at so that both
    // outcomes release it.
    DWORD error = BlockFromSource(FileSource(fd, static_cast<uint64_t>(st.st_size)), block);
    close(fd);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    return true;
}

DWORD SizeOf(const char* file, LPDWORD handle) {
    // Cleared ahead of the checks, so the caller finds zero there on failure too.
    if (handle)
        *handle = 0;
    std::vector<uint8_t> block;
    if (!file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Builds the whole block to learn its size and then drops it; Fill builds it again. A result
    // of 0 means failure, with the last error set.
    return ReadBlock(file, &block) ? static_cast<DWORD>(block.size()) : 0;
}

BOOL Fill(const char* file, DWORD size, LPVOID data) {
    std::vector<uint8_t> block;
    if (!file || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ReadBlock(file, &block))
        return FALSE;
    // A buffer that is too small receives nothing, as a cut-off block could not be queried. The
    // size from SizeOf is enough as long as the file has not changed in between.
    if (size < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

// Splits at either slash and drops empty pieces, so leading or doubled separators do not matter.
// "\StringFileInfo\040904b0\CompanyName" gives three parts, and a lone "\" gives none, which
// QueryBlock answers with the fixed information.
std::vector<std::u16string> SplitQuery(std::u16string_view query) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos)
            end = query.size();
        if (end > start)
            parts.emplace_back(query.substr(start, end - start));
        // Steps past the separator. When none was left, end is the query's size, so start goes
        // beyond it and the loop stops.
        start = end + 1;
    }
    return parts;
}

// The result points into the caller's block and is valid only as long as that block is. No size is
// passed, so the block must be a complete one as built by BuildBlock.
BOOL Query(LPCVOID block, std::u16string_view subBlock, bool narrow, LPVOID* buffer, PUINT length) {
    if (!block || !buffer || !length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *buffer = nullptr;
    *length = 0;
    // The outputs were cleared just before, so a failed lookup leaves a null pointer and a zero
    // length.
    if (!QueryBlock(block, SplitQuery(subBlock), narrow, buffer, length)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

} // namespace

// Does the same for an image already in memory. It returns the error code itself and does not set
// the last error.
DWORD WinRtVersionBlockFromImage(const void* image, size_t size, std::vector<uint8_t>* block) {
    if (!image || !block)
        return ERROR_INVALID_PARAMETER;
    return BlockFromSource(MemorySource(image, size), block);
}

DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
    // The temporary UTF-8 string lives until the end of the full expression, so the pointer stays
    // valid throughout the call.
    return SizeOf(file ? winrt::text::ToUtf8(file).c_str() : nullptr, handle);
}
DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle) {
    return SizeOf(file, handle);
}

// The unnamed argument is the handle from the size call, which is always zero and carries nothing.
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD size, LPVOID data) {
    return Fill(file ? winrt::text::ToUtf8(file).c_str() : nullptr, size, data);
}
BOOL GetFileVersionInfoA(LPCSTR file, DWORD, DWORD size, LPVOID data) {
    return Fill(file, size, data);
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) {
    // The false asks for UTF-16 values, with string lengths counted in characters.
    return Query(block, subBlock ? std::u16string_view(subBlock) : u"", false, buffer, length);
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
    // The query is widened so that both variants share one lookup; the true selects the UTF-8 copy
    // of a string value, with its length in bytes.
    return Query(block, winrt::text::ToUtf16(subBlock ? subBlock : ""), true, buffer, length);
}

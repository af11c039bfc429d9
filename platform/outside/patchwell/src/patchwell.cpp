// The entry points of the patch library stand-in.
#include "patchwell.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "patch_format.h"

namespace fs = std::filesystem;

namespace {

// Opens not yet matched by a close; UpdateApply works only while this is above zero.
std::atomic<int> g_nOpen{0};

// Every backslash becomes a slash, so "in\scan.dat" is opened as "in/scan.dat".
fs::path PosixPath(const char* pszPath) {
    std::string strPath(pszPath);
    std::replace(strPath.begin(), strPath.end(), '\\', '/');
    return fs::path(strPath);
}

// Fails for a missing file or one above the patch size limit. CopyDirectory reads through this
// too, so the limit also holds for each file of the input directory.
bool ReadWhole(const fs::path& path, std::string* pOut) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > PATCHWELL_MAX_PATCH_BYTES)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    pOut->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The version of the signature set in the directory, or false without a readable scan.dat.
bool SetVersion(const fs::path& directory, uint32_t* pVersion) {
    std::ifstream in(directory / PATCHWELL_VERSION_FILE, std::ios::binary);
    unsigned char bytes[4] = {};
    // Needs at least 69 + 4 = 73 bytes; in a shorter file the read fails and the set counts as
    // having no version.
    if (!in.seekg(static_cast<std::streamoff>(PATCHWELL_VERSION_OFFSET)) ||
        !in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return false;
    *pVersion =
        uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    return true;
}

// The file replaced whole: written beside it under a temporary name, then renamed over it.
bool WriteWhole(const fs::path& target, const std::string& data) {
    // Beside the target, so the rename stays within one file system. The process id keeps two
    // processes from sharing a temporary file: process 1234 writes scan.dat.pw1234.
    const fs::path temporary = target.string() + ".pw" + std::to_string(::getpid());
    std::error_code error;
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Pushes buffered bytes out first, so that a full disk shows in the test below.
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, error);
            return false;
        }
    }
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

// Copies the regular files directly in the directory and skips subdirectories. The output
// directory must already exist.
bool CopyDirectory(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // Input and output are the same directory, as when patches are applied in a chain, so there is
    // nothing to copy.
    if (fs::equivalent(from, to, error))
        return true;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
        std::error_code fileError;
        if (!entry.is_regular_file(fileError))
            continue;
        std::string data;
        if (!ReadWhole(entry.path(), &data) || !WriteWhole(to / entry.path().filename(), data))
            return false;
    }
    // Set when the input directory could not be opened; the loop then saw no entries.
    return !error;
}

} // namespace

// Calls are counted, so each one needs its own UpdateClose.
PATCHWELL_API int UpdateOpen(int) {
    g_nOpen.fetch_add(1);
    return 1;
}

// The patch and the base version are checked before anything is written, so those refusals leave
// the output untouched. After PATCHWELL_WRITE, files already replaced stay replaced.
PATCHWELL_API int UpdateApply(const char* pszPatch, const char* pszInput, const char* pszOutput, int) {
    if (pszPatch == nullptr || pszInput == nullptr || pszOutput == nullptr || *pszPatch == 0 ||
        *pszInput == 0 || *pszOutput == 0)
        return PATCHWELL_ARGUMENT;
    if (g_nOpen.load() <= 0)
        return PATCHWELL_NOT_OPEN;
    std::string bytes;
    if (!ReadWhole(PosixPath(pszPatch), &bytes))
        return PATCHWELL_NO_PATCH;
    patchwell::Patch patch;
    if (!patchwell::ReadPatch(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &patch, nullptr))
        return PATCHWELL_MALFORMED;
    const fs::path input = PosixPath(pszInput);
    const fs::path output = PosixPath(pszOutput);
    uint32_t version = 0;
    // A missing scan.dat and one of another version give the same result.
    if (!SetVersion(input, &version) || version != patch.baseVersion)
        return PATCHWELL_OTHER_BASE;
    // Must come before the patch's files, or the old copies would overwrite them.
    if (!CopyDirectory(input, output))
        return PATCHWELL_WRITE;
    for (const patchwell::PatchFile& file : patch.files)
        if (!WriteWhole(output / file.name, file.data))
            return PATCHWELL_WRITE;
    return PATCHWELL_OK;
}

PATCHWELL_API int UpdateClose() {
    // Subtracts only while the count is above zero, so a surplus close leaves 0 and not -1, which
    // would cancel out the next UpdateOpen. A failed exchange reloads n and the test runs again.
    int n = g_nOpen.load();
    while (n > 0 && !g_nOpen.compare_exchange_weak(n, n - 1)) {
    }
    return 0;
}

// Flat extraction of a zip archive held in memory, through minizip's unzip interface on an
// in-memory stream.
#include <cstdio>
#include <cstring>
#include <minizip/unzip.h>

#include "archives.h"
#include "local_files.h"
#include "run_log.h"

namespace flowupd {

namespace {

struct MemoryStream {
    const uint8_t* data;
    uint64_t size;
    uint64_t position = 0;
};

voidpf Open(voidpf opaque, const void*, int) {
    return opaque;
}
uLong Read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* m = static_cast<MemoryStream*>(stream);
    uint64_t count = std::min<uint64_t>(size, m->size - m->position);
    std::memcpy(buffer, m->data + m->position, count);
    m->position += count;
    return static_cast<uLong>(count);
}
uLong Write(voidpf, voidpf, const void*, uLong) {
    return 0;
}
ZPOS64_T Tell(voidpf, voidpf stream) {
    return static_cast<MemoryStream*>(stream)->position;
}
long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* m = static_cast<MemoryStream*>(stream);
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                    : origin == ZLIB_FILEFUNC_SEEK_CUR ? m->position
                                                       : m->size;
    if (offset > m->size - std::min(base, m->size) && !(origin == ZLIB_FILEFUNC_SEEK_END && offset == 0))
        return -1;
    m->position = base + offset;
    return m->position <= m->size ? 0 : -1;
}
int Close(voidpf, voidpf) {
    return 0;
}
int Error(voidpf, voidpf) {
    return 0;
}

std::string LastComponent(const std::string& name) {
    size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool ExtractCurrent(unzFile zip, const std::string& target, uint64_t& budget) {
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    FILE* out = std::fopen(target.c_str(), "wb");
    bool ok = out != nullptr;
    char buffer[65536];
    int read = 0;
    while (ok && (read = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
        if (static_cast<uint64_t>(read) > budget) {
            ok = false;
            break;
        }
        budget -= read;
        ok = std::fwrite(buffer, 1, read, out) == static_cast<size_t>(read);
    }
    ok = ok && read == 0;
    if (out)
        ok = std::fclose(out) == 0 && ok;
    // A CRC mismatch shows when the entry is closed.
    ok = unzCloseCurrentFile(zip) == UNZ_OK && ok;
    return ok;
}

} // namespace

bool UnzipToDirectory(const uint8_t* bytes, size_t length, const std::string& directory, uint64_t maxBytes) {
    WriteRunLog("    Unzipping data");
    MemoryStream stream{bytes, length};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = Open;
    functions.zread_file = Read;
    functions.zwrite_file = Write;
    functions.ztell64_file = Tell;
    functions.zseek64_file = Seek;
    functions.zclose_file = Close;
    functions.zerror_file = Error;
    functions.opaque = &stream;
    unzFile zip = unzOpen2_64("memory", &functions);
    if (!zip)
        return false;
    int extracted = 0;
    bool failed = false;
    uint64_t budget = maxBytes;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[1024];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            failed = true;
            break;
        }
        std::string leaf = LastComponent(name);
        if (leaf.empty())
            continue; // a directory entry
        if (!IsPlainName(leaf) || !ExtractCurrent(zip, JoinPath(directory, leaf), budget)) {
            WriteRunLog("    Cannot extract " + std::string(name));
            failed = true;
            break;
        }
        ++extracted;
    }
    unzClose(zip);
    return !failed && extracted > 0;
}

} // namespace flowupd

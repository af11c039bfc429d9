// Fuzzes the reading of directory link files (".dir"): the first-block line reader, the link record
// with its fixed-width fields, and the walker's target check, on a file holding the input.
#include <stdlib.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include "base/fs/CVH_UT_DirectoryParse.h"

namespace {

const std::string& LinkFile() {
    static const std::string path = [] {
        char pattern[] = "/tmp/dirlinkfile_fuzz_XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr)
            abort();
        return std::string(dir) + "/link.dir";
    }();
    return path;
}

bool HasLineFeed(CVH_UT_String& str) {
    return str.Find(CVH_UT_String("\n")) >= 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = LinkFile();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        abort();
    std::fclose(file);

    CVH_UT_DirectoryParse parse(nullptr);
    CVH_UT_String strFirst;
    CVH_UT_String strOthers;
    if (parse.ReadLines(CVH_UT_String(path.c_str()), &strFirst, &strOthers)) {
        // The first line is one trimmed line; the further lines are joined without their line feeds.
        if (HasLineFeed(strFirst) || HasLineFeed(strOthers))
            abort();
        if (!strFirst.IsEmpty() &&
            (strFirst.GetAt(0) == u' ' || strFirst.GetAt(strFirst.GetLength() - 1) == u' '))
            abort();
    } else if (size > 0 && data[0] != 0x1A) {
        // Only an empty file (or one that ends before its first byte) cannot be read.
        abort();
    }

    LINKFILE_RECORD record;
    std::memset(&record, 0x5A, sizeof record);
    std::snprintf(record.szFilePath, sizeof record.szFilePath, "%s", path.c_str());
    record.bFirstLineIsPath = 0;
    if (parse.ReadLinkRecord(&record)) {
        if (strnlen(record.szFirstLine, sizeof record.szFirstLine) >= sizeof record.szFirstLine ||
            strnlen(record.szOtherLines, sizeof record.szOtherLines) >= sizeof record.szOtherLines ||
            record.szFirstLine[0] == 0)
            abort();
    }

    CVH_UT_String strTarget;
    if (parse.ReadLinkFile(CVH_UT_String(path.c_str()), &strTarget) == 0) {
        struct stat st;
        if (CVH_UT_Directory::Stat(strTarget, &st) != 0 || !S_ISDIR(st.st_mode))
            abort();
    }
    return 0;
}

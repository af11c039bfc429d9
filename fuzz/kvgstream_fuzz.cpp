// Fuzzes the transport's memory-stream saves as MSTREAMC_Open reads them back: a save that opens
// is whole, so allocating, saving and closing it reads and writes nothing outside the stream.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "KVGShMem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    static const std::string path = [] {
        char pattern[] = "/tmp/kvgstream_fuzz.XXXXXX";
        int fd = ::mkstemp(pattern);
        if (fd >= 0)
            ::close(fd);
        return std::string(pattern);
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    MSTREAMHANDLE stream = MSTREAMC_Open(path.c_str(), 0, 0, nullptr);
    if (stream == 0)
        return 0;
    MSITEM item = MSTREAMC_Allocate(&stream, 40);
    if (item == MSTREAMC_NOITEM || MSTREAMC_GetSizeOfItem(stream, item) != 40)
        abort();
    MSTREAMC_Free(stream, item);
    std::string copy = path + ".copy";
    MSTREAMC_SaveToFile(stream, copy.c_str());
    MSTREAMC_Close(stream, path.c_str());
    MSTREAMHANDLE again = MSTREAMC_Open(copy.c_str(), 0, 0, nullptr);
    if (again == 0)
        abort(); // what was saved opens again
    MSTREAMC_Close(again, copy.c_str());
    std::remove(copy.c_str());
    return 0;
}

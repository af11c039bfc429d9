// Fuzzes the outbreak readers of outside bytes: a detection record as every reader reads it, and an
// Id trigger's counter file as Initialize restores it.  Names never come from beyond the record;
// a restored instance holds only whole entries with keys of at most 511 characters.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "outbreak/triggers/IdCountState.h"
#include "outbreak/ObDetectionRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    if (auto d = ObReadDetection(data, static_cast<DWORD>(size))) {
        if (2 * d->objectName.size() > size || 2 * d->virusName.size() > size)
            abort();
        if (d->hasObjectName == d->objectName.empty())
            abort();
    }
    static const std::string path = [] {
        char pattern[] = "/tmp/obrecords_fuzz.XXXXXX";
        int fd = ::mkstemp(pattern);
        if (fd >= 0)
            ::close(fd);
        return std::string(pattern);
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    for (DWORD buckets : {3u, 9u}) {
        IdCountState state(2, buckets);
        if (state.Restore(path, 1000, 0)) {
            for (const IdCountEntry& e : state.Entries())
                if (e.key.size() > kIdMaxKey || e.buckets.size() != buckets || e.current >= buckets)
                    abort();
            // A restored file is taken off the disk; put the bytes back for the next size.
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(data, 1, size, f);
                std::fclose(f);
            }
        }
    }
    return 0;
}

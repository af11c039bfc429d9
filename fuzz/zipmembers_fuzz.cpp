// Fuzzes the engine stand-in's zip walker: any bytes give a directory or a refusal, and streaming
// every member ends with a result, never with more output than the directory declares.
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "zipwalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    txscan::MemorySource source(data, size);
    std::vector<txscan::ZipMember> members;
    if (txscan::ReadZipDirectory(source, &members) != txscan::ZipDirectory::Ok)
        return 0;
    for (const txscan::ZipMember& member : members) {
        uint64_t produced = 0;
        txscan::StreamZipMember(source, member, [&](const uint8_t*, size_t n, uint64_t) {
            produced += n;
            return produced < (64u << 20); // a member that inflates far is stopped here
        });
        if (produced > member.size)
            std::abort();
    }
    return 0;
}

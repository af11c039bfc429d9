// Fuzzes the engine stand-in's zip walker: any bytes give a directory, a walk of the local headers or
// a refusal, and streaming every member ends with a result, never with more output than the
// directory declares, and never with a next header that does not lie ahead.
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "zipwalk.h"

namespace {

uint64_t Stream(txscan::ByteSource& source, const txscan::ZipMember& member, uint64_t* end) {
    uint64_t produced = 0;
    txscan::StreamZipMember(
        source, member,
        [&](const uint8_t*, size_t n, uint64_t) {
            produced += n;
            return produced < (64u << 20); // a member that inflates far is stopped here
        },
        end);
    return produced;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    txscan::MemorySource source(data, size);
    std::vector<txscan::ZipMember> members;
    if (txscan::ReadZipDirectory(source, &members) == txscan::ZipDirectory::Ok) {
        for (const txscan::ZipMember& member : members)
            if (Stream(source, member, nullptr) > member.size)
                std::abort();
        return 0;
    }
    txscan::ZipMember member;
    for (uint64_t at = 0; txscan::ReadLocalMember(source, at, &member);) {
        uint64_t end = 0;
        uint64_t produced = Stream(source, member, &end);
        if (!member.sizesAfterData && produced > member.size)
            std::abort();
        if (end == 0)
            break;
        if (end <= at || end > size)
            std::abort();
        at = end;
    }
    return 0;
}

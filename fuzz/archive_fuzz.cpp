// Fuzzes the archive library's member walk: any bytes as a zip or (gzip-compressed) tar; a member
// that is reported as found always has a name that stays inside the target directory.
#include "archive_reader.h"

#include <cstdint>
#include <cstdlib>

#include "txarchiv.h"
#include "txutil32.h"

namespace {

constexpr int kMaxMembers = 1000;
constexpr size_t kMaxDataBytes = 16u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto reader = txarc::ArchiveReader::FromMemory(data, size);
    if (!reader)
        return 0;
    size_t total = 0;
    txarc::Member member;
    for (int n = 0; n < kMaxMembers; ++n) {
        int result = reader->Next(member);
        if (result == TXARC_END || result == TXARC_ERR_DAMAGED)
            break;
        if (member.index != static_cast<uint32_t>(n))
            abort();
        if (result != TXARC_FOUND)
            continue;
        bool directory = member.kind == TXARC_KIND_DIRECTORY;
        if (directory != (!member.name.empty() && member.name.back() == '/'))
            abort();
        int check = txUtlCheckMemberName(member.name.c_str());
        if (check != TXUTL_NAME_OK && !(directory && check == TXUTL_NAME_EMPTY))
            abort();
        if (member.kind == TXARC_KIND_FILE)
            reader->ReadData([&](const void*, size_t bytes) {
                total += bytes;
                return total < kMaxDataBytes;
            });
    }
    return 0;
}

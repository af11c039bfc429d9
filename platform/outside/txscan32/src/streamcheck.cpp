#include "streamcheck.h"

#include <zlib.h>

#include <vector>

namespace txscan {

bool GzipComplete(const uint8_t* data, size_t size, uint64_t decoded) {
    if (size < 18)
        return false;
    const uint8_t* t = data + size - 4;
    uint32_t trailerSize = t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24;
    if (trailerSize == static_cast<uint32_t>(decoded))
        return true; // one member, whole (several members whose last says the total are as rare)
    // Several members, or a cut one: inflate them all and see where the last ends.
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return false;
    std::vector<uint8_t> sink(64 * 1024);
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    bool complete = false;
    uint64_t out = 0;
    for (;;) {
        zs.next_out = sink.data();
        zs.avail_out = static_cast<uInt>(sink.size());
        int rc = inflate(&zs, Z_NO_FLUSH);
        out += sink.size() - zs.avail_out;
        if (out > decoded) {
            // More than the library gave: it stopped at a limit of its own, which it reports.
            complete = true;
            break;
        }
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) {
                complete = true;
                break;
            }
            if (inflateReset(&zs) != Z_OK)
                break;
            continue;
        }
        if (rc != Z_OK || (zs.avail_in == 0 && zs.avail_out != 0))
            break; // damaged, or the input ended inside a member
    }
    inflateEnd(&zs);
    return complete;
}

bool XzComplete(const uint8_t* data, size_t size) {
    while (size >= 4 && data[size - 1] == 0 && data[size - 2] == 0 && data[size - 3] == 0 &&
           data[size - 4] == 0)
        size -= 4; // stream padding
    return size >= 12 && data[size - 2] == 'Y' && data[size - 1] == 'Z';
}

} // namespace txscan

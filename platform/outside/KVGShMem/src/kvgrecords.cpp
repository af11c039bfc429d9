// Prints the queued outbreak records of the instance (TALVEX_WINROOT or NOTES_INI name it) in
// submission order and takes them off the queue: one line of hexadecimal bytes per record.
#include <cstdio>
#include <vector>
#include "KVGShMem.h"

int main() {
    std::vector<unsigned char> buffer(1 << 16);
    for (long n; (n = KVGTakeNextData(buffer.data(), buffer.size())) != 0;) {
        if (n < 0) {
            std::fprintf(stderr, "kvgrecords: a record larger than %zu bytes\n", buffer.size());
            return 1;
        }
        for (long i = 0; i < n; ++i)
            std::printf("%02x", buffer[static_cast<size_t>(i)]);
        std::printf("\n");
    }
    return 0;
}

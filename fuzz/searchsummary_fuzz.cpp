// Fuzzes the reader of a search's summary buffer: any bytes, read by any name, give a terminated
// text inside the caller's buffer or FALSE, never a read past the buffer's end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "notesrt/nsfsearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(ITEM_TABLE) + 1)
        return 0;
    // The first byte picks the output buffer's size; the table's length never claims more than given.
    const WORD wOut = static_cast<WORD>(data[0] % 64 + 1);
    std::vector<uint8_t> summary(data + 1, data + size);
    ITEM_TABLE table;
    std::memcpy(&table, summary.data(), sizeof table);
    if (table.Length > summary.size())
        table.Length = static_cast<WORD>(summary.size());
    std::memcpy(summary.data(), &table, sizeof table);
    std::vector<char> out(wOut, 'x');
    for (const char* name : {"$TITLE", "$Path", "x"}) {
        if (NSFGetSummaryValue(summary.data(), name, out.data(), wOut) &&
            std::memchr(out.data(), '\0', wOut) == nullptr)
            abort();
    }
    return 0;
}

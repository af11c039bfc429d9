// Fuzzes the configuration wizard's document-set reader and table on a file holding the input.
#include <stdlib.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include "docset/CCWDocumentTable.h"

namespace {

// Each input overwrites one file, which is then loaded as a document set and walked item by item.
// The path is made on the first call and kept, so later runs in the process reuse the same
// temporary directory.
const std::string& SetFile() {
    static const std::string path = [] {
        char pattern[] = "/tmp/docset_fuzz_XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr)
            abort();
        return std::string(dir) + "/vhxconfigwizard.cfg";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(SetFile().c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes, so the load below sees the whole input.
    std::fclose(f);
    CCWDocumentTable table;
    table.m_nLockAttempts = 1;
    if (table.LoadDocumentSet(CVH_UT_String(SetFile().c_str())))
        for (uint16_t i = 0; i < table.DocumentCount(); ++i)
            for (uint16_t k = 0; k < table.GetDocument(i).ItemCount(); ++k)
                (void)table.GetItem(i, k).strValue.GetLength();
    return 0;
}

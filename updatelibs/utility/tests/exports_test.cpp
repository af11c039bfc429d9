// Every export of Txkrnl32 resolves by its name and by its ordinal to the same function.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include "txkrnl32_library.h"

namespace {

TEST(Txkrnl32Exports, EveryExportByNameAndByOrdinal) {
    txkrnl::testing::Txkrnl32Library lib;
    std::stringstream list(TXKRNL32_EXPORTS);
    std::string entry;
    std::set<int> ordinals;
    int count = 0;
    while (std::getline(list, entry, ',')) {
        size_t colon = entry.find(':');
        int ordinal = std::stoi(entry.substr(0, colon));
        std::string name = entry.substr(colon + 1);
        FARPROC byName = GetProcAddress(lib.module(), name.c_str());
        FARPROC byOrdinal = GetProcAddress(lib.module(), MAKEINTRESOURCEA(ordinal));
        EXPECT_NE(byName, nullptr) << name;
        EXPECT_EQ(byName, byOrdinal) << name << " @" << ordinal;
        ordinals.insert(ordinal);
        ++count;
    }
    EXPECT_EQ(count, 66);
    EXPECT_EQ(ordinals.size(), 66u);
    // Ordinals the library does not have.
    for (int missing : {1, 11, 38, 54, 102, 1000}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(lib.module(), MAKEINTRESOURCEA(missing)), nullptr) << missing;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
}

} // namespace

// Fuzzes the include and exclude entries of scan configuration documents: the split of an entry
// into directory, file and subdirectories, the normal form, and the exclusion test of a path.  The
// input holds an entry, a line feed and the path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "base/text/CVH_UT_NotesText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string entry = input.substr(0, split);
    const std::string path = split == std::string::npos ? std::string() : input.substr(split + 1);
    CVH_UT_String strEntry = vhStringFromLMBCS(entry.data(), static_cast<DWORD>(entry.size()));
    CVH_UT_String strPath = vhStringFromLMBCS(path.data(), static_cast<DWORD>(path.size()));

    CVH_UT_String strDirectory, strFile;
    DWORD dwSubdirectories = 2;
    CVH_CM_LocalCache::ParseIncExcEntry(strEntry, &strDirectory, &strFile, &dwSubdirectories);
    if (dwSubdirectories > 1 || strDirectory.GetLength() > strEntry.GetLength() ||
        strFile.GetLength() > strEntry.GetLength())
        abort();
    const CVH_UT_String strNormal = CVH_CM_LocalCache::NormalForm(strDirectory);
    if (!(CVH_CM_LocalCache::NormalForm(strNormal) == strNormal))
        abort(); // the normal form is a fixed point

    CVH_UT_String* values[] = {&strEntry};
    CVH_CM_Item item(CVH_UT_String("DatabaseNamesToExclude"), CM_ITEM_TEXTLIST, values, 1);
    CVH_CM_LocalCache::IsPathExcluded(CVH_CM_LocalCache::NormalForm(strPath), CVH_UT_String(), &item);
    return 0;
}

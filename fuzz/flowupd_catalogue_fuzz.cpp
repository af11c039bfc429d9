// Fuzzes the update catalogue's text rules: any text gives sections or a refusal, and each range
// of an entry is matched without fault.
#include <cstdint>
#include <string>

#include "streamupdate/src/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    flowupd::Catalogue catalogue;
    try {
        if (!flowupd::ReadCatalogueText(std::string(reinterpret_cast<const char*>(data), size), catalogue))
            return 0;
    } catch (const flowupd::MalformedLine&) {
        return 0;
    }
    for (const auto& entry : catalogue) {
        flowupd::VersionInRanges("4", entry->engineRanges);
        flowupd::VersionInRanges(entry->filename, entry->ruleRanges);
    }
    return 0;
}

// Fuzzes the archive manifest's text rules and the dependency specs of its items.
#include <cstdint>
#include <string>

#include "streamupdate/src/archives.h"
#include "streamupdate/src/local_files.h"

// Parses the input as a manifest and runs the name, path and dependency checks on its items. Their
// results are ignored, so only a fault or an escaping exception shows up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<flowupd::ManifestItem> items;
    try {
        if (!flowupd::ReadManifestText(std::string(reinterpret_cast<const char*>(data), size), items))
            return 0;
    } catch (const flowupd::MalformedLine&) {
        // MalformedLine counts as an ordinary refusal; other exceptions are not caught.
        return 0;
    }
    for (const auto& item : items) {
        flowupd::IsPlainName(item.file);
        flowupd::IsSafeRelativePath(item.installation);
        for (const auto& dependency : item.dependencies)
            flowupd::SpecMatches(item.name + ":" + item.version, dependency);
    }
    return 0;
}

// Registry files in JSON: any text is parsed without a crash, and what parses has keys under a root.
#include <cstdlib>
#include <string>
#include "tools/regimport/registry_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<regimport::Key> keys;
    std::string error;
    if (regimport::ParseRegistryJson(std::string(reinterpret_cast<const char*>(data), size), &keys, &error)) {
        for (const regimport::Key& key : keys)
            if (key.path.empty())
                std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}

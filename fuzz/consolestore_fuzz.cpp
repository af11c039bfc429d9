// The console agent's store file: any text is read whole or refused with a reason.
#include "consoleagent/console_agent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    consoleagent::Stores stores;
    stores.policy.push_back({"kept", "kept", 0, "kept", 0});
    std::string error;
    if (!consoleagent::ParseStores(std::string(reinterpret_cast<const char*>(data), size), &stores, &error)) {
        if (error.empty() || stores.policy.size() != 1 || stores.policy[0].text != "kept")
            std::abort(); // a refused file leaves the stores as they were
    }
    return 0;
}

// Console values as the anti-virus plug-in takes them: placeholders, list entries and banned-content
// references stay within the value buffer and split without loss.
#include "consoleplugins/vhsvagnt/SvValueText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const std::string expanded = svvalue::ExpandPlaceholders(value, "Srv1", "CN=Srv1/O=Org1");
    if (expanded.size() > svvalue::kValueLimit)
        std::abort();
    size_t joined = 0;
    auto entries = svvalue::ListEntries(expanded);
    for (const std::string& entry : entries)
        joined += entry.size();
    if (joined > expanded.size())
        std::abort();
    for (const std::string& name : svvalue::BannedNames(value))
        if (name.empty() || name.find('|') != std::string::npos)
            std::abort();
    if (auto split = svvalue::SplitBannedEntry(value))
        if (split->noteId.empty() || split->unid.size() != 32)
            std::abort();
    return 0;
}

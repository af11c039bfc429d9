// The export table that the build writes into a library: ordinals and names mapped to symbols.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "pltypes.h"

namespace winrt::loader {

struct ExportEntry {
    WORD ordinal; // 0: none
    std::string name;
    std::string symbol;
};

// The entries of a table section; false when it is damaged (nothing is then taken from it).
bool ParseExportTable(const std::vector<uint8_t>& section, std::vector<ExportEntry>* entries);
// The symbol of the library file at `path` for an ordinal or an export name; "" when none.
std::string ExportSymbol(const std::string& path, WORD ordinal);
std::string ExportSymbol(const std::string& path, const std::string& name);

} // namespace winrt::loader

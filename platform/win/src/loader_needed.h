// The names in a shared object's dynamic table: its own name and the libraries it needs.
#pragma once
#include <string>
#include <vector>
#include "version_elf.h"

namespace winrt::loader {

struct DynamicNames {
    std::string soname;              // empty when the object has none
    std::vector<std::string> needed; // in the order of the table
};

// Reads them through the program headers, within the source's bounds; false unless the source is
// a 64-bit little-endian ELF object with a dynamic table whose names all lie in the file.
bool ReadDynamicNames(const winrt::version::ByteSource& source, DynamicNames* names);
// The same for a file; false when it cannot be read.
bool ReadDynamicNamesOfFile(const std::string& path, DynamicNames* names);

} // namespace winrt::loader

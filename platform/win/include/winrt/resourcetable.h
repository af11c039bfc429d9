// The resources that the build writes into a program or library (cmake talvex_resources()), in its
// ".talvex_resources" section: "TVXRSRC" and a zero byte, a 32-bit count, then per resource its
// type and its name (each a 16-bit 0xFFFF and a 16-bit number, or a 16-bit length and that many
// UTF-16 units of a name), its 16-bit language id, 16 bits of zero, the 32-bit size of its data and
// the data, padded with zeros to a multiple of 4 bytes from the start of the section.  All
// little-endian.  A string table resource (type 6) holds the strings id (name - 1) * 16 to
// (name - 1) * 16 + 15, each as a 16-bit length and that many UTF-16 units.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "winrt/wintypes.h"

#define TALVEX_RESOURCES_SECTION ".talvex_resources"
#define TALVEX_RESOURCES_MAGIC "TVXRSRC"

namespace winrt::resources {

// A type or name: a number, or a text (compared without regard to ASCII case).
struct Key {
    bool numeric = true;
    WORD id = 0;
    std::u16string name;
    bool operator==(const Key& other) const;
};

struct Entry {
    Key type;
    Key name;
    WORD language = 0;
    std::vector<uint8_t> data;
};

// The resources of a section's bytes (outside input: read within its bounds); false when the bytes
// are no resource section.
bool Parse(const void* data, size_t size, std::vector<Entry>* entries);
// The section's bytes for `entries`, as Parse reads them.
std::vector<uint8_t> Serialize(const std::vector<Entry>& entries);

} // namespace winrt::resources

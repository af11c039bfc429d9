// Registry files in JSON: an object of keys ("HKLM\\Software\\...", "HKCU\\...") whose members are
// values: a string is REG_SZ, a non-negative integer below 2^32 REG_DWORD, {"expand": "..."}
// REG_EXPAND_SZ, {"hex": "00ff..."} REG_BINARY; a key object may be empty.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace regimport {

struct Value {
    std::string name;
    uint32_t type = 0; // REG_SZ 1, REG_EXPAND_SZ 2, REG_BINARY 3, REG_DWORD 4
    std::string text;  // strings, UTF-8
    uint32_t number = 0;
    std::vector<uint8_t> bytes;
};

struct Key {
    bool machine = true; // HKLM, else HKCU
    std::string path;    // below the root
    std::vector<Value> values;
};

// The keys of a file's text; false with the reason in *error for anything not of that form.
bool ParseRegistryJson(const std::string& text, std::vector<Key>* keys, std::string* error);
// Writes them into the registry of this process's Windows-side root; false with the reason.
bool ImportKeys(const std::vector<Key>& keys, std::string* error);

} // namespace regimport

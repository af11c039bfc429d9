// Product records in the instance's registry: lists are kept one item a line.
#include "installer/product_records.h"

#include "plutf/utf.h"
#include "winrt/registry.h"

#include <cctype>
#include <sstream>

namespace installer {

namespace {

// Keeps each product as a registry key named after its code, with the name, the package path and
// two lists as text values. Saving, loading and removing all pass the code through CanonicalCode,
// so its letter case does not matter. Join and Split are the two halves of the list format: an
// item must not contain a line break, and empty items are dropped on reading.
const std::string kProducts = "SOFTWARE\\Talvex\\Installer\\Products";

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += item + "\n";
    return text;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            items.push_back(line);
    return items;
}

bool Set(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// Asks first for the size and then for the data. A missing value reads as an empty string, so a
// record that lacks one still loads.
std::string Get(HKEY key, const char* name) {
    DWORD size = 0, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::string value(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
        ERROR_SUCCESS)
        return {};
    // The size now holds the bytes delivered, which include the stored terminator: "ab" comes back
    // as 3 bytes and is cut to 2.
    value.resize(size);
    while (!value.empty() && value.back() == '\0')
        value.pop_back();
    return value;
}

} // namespace

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
std::string CanonicalCode(const std::string& code) {
    std::string upper = code;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool SaveRecord(const ProductRecord& record) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kProducts + "\\" + CanonicalCode(record.code)).c_str(), 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The first failure skips the remaining values and fails the whole save; the key is closed
    // either way.
    bool ok = Set(key, "ProductName", record.name) && Set(key, "LocalPackage", record.localPackage) &&
              Set(key, "Files", Join(record.files)) &&
              Set(key, "RegistryValues", Join(record.registryValues));
    RegCloseKey(key);
    return ok;
}

std::optional<ProductRecord> LoadRecord(const std::string& code) {
    // An empty code would leave a path that names no product below the common key.
    if (code.empty())
        return std::nullopt;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kProducts + "\\" + CanonicalCode(code)).c_str(), 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return std::nullopt;
    ProductRecord record;
    record.code = CanonicalCode(code);
    record.name = Get(key, "ProductName");
    record.localPackage = Get(key, "LocalPackage");
    record.files = Split(Get(key, "Files"));
    record.registryValues = Split(Get(key, "RegistryValues"));
    RegCloseKey(key);
    return record;
}

bool RemoveRecord(const std::string& code) {
    std::u16string path = plutf::Utf16FromUtf8(kProducts + "\\" + CanonicalCode(code));
    // RegDeleteKeyW takes the key's values with it but refuses a key with subkeys; SaveRecord
    // creates none.
    return RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

} // namespace installer

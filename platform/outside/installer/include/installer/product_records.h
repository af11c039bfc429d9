// What the installer stand-in keeps about installed products: one key per product code under
// HKEY_LOCAL_MACHINE "SOFTWARE\Talvex\Installer\Products" in the instance's registry.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace installer {

struct ProductRecord {
    std::string code; // upper case, with its braces
    std::string name;
    std::string localPackage;
    std::vector<std::string> files;          // paths written
    std::vector<std::string> registryValues; // "key\value" under HKEY_LOCAL_MACHINE
};

// Product codes compare without regard to case.
std::string CanonicalCode(const std::string& code);
bool SaveRecord(const ProductRecord& record);
std::optional<ProductRecord> LoadRecord(const std::string& code);
bool RemoveRecord(const std::string& code);

} // namespace installer

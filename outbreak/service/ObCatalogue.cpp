/*
 * Finds the product to serve by going from the index in "Outbreak.ini" to each product's own ini
 * file and the plug-in named there, until the caller's `load` accepts one. The remaining functions
 * keep no state and work on plain values: a path, a rule count and the rules' stamps.
 */
#include "outbreak/service/ObCatalogue.h"
#include <algorithm>
#include <map>
#include "outbreak/rules/ObRecordText.h"
#include "winrt/profile.h"

namespace {

// `size` includes the terminator, so a value comes back with at most size - 1 characters. A
// missing key gives an empty string, which the callers treat as not configured.
std::u16string ReadValue(const char16_t* section, const std::u16string& key, const std::u16string& file,
                         DWORD size) {
    std::u16string buffer(size, u'\0');
    DWORD n = GetPrivateProfileStringW(section, key.c_str(), u"", buffer.data(), size, file.c_str());
    return buffer.substr(0, n);
}

} // namespace

std::vector<std::u16string> CatalogueProductNames(const std::u16string& index) {
    std::vector<std::u16string> names;
    for (std::u16string& name : obrules::SplitPieces(index, u','))
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    return names;
}

int LoadCatalogue(const std::function<bool(const ObProductLocation&)>& load) {
    const std::u16string catalogue = u"Outbreak.ini";
    for (const std::u16string& name :
         CatalogueProductNames(ReadValue(u"Products", u"ProductsIndex", catalogue, 256))) {
        ObProductLocation product{name, ReadValue(u"Products", u"Product" + name, catalogue, 261), {}};
        if (product.iniPath.empty())
            continue;
        product.pluginPath = ReadValue(u"Plugins", u"Plugin1", product.iniPath, 261);
        if (!product.pluginPath.empty() && load(product))
            return 1;
    }
    return 0;
}

std::optional<std::u16string> ProductDirectory(const std::u16string& iniPath) {
    size_t last = iniPath.find_last_of(u"\\/");
    if (last == std::u16string::npos)
        return std::nullopt;
    return iniPath.substr(0, last);
}

int RulesToBuild(int ruleCount) {
    // A negative count gives 0, and 300 gives 255.
    return ruleCount < 0 ? 0 : std::min(ruleCount, 255);
}

std::vector<bool> StampConflicts(const std::vector<std::u16string>& fingerPrints,
                                 const std::vector<bool>& enabled) {
    // Counts enabled rules per stamp; a rule beyond the end of `enabled` counts as disabled.
    // Stamps A, A, B, B with only the last one disabled give uses A=2, B=1 and conflicts true,
    // true, false, false.
    std::map<std::u16string, int> uses;
    for (size_t i = 0; i < fingerPrints.size(); ++i)
        if (i < enabled.size() && enabled[i])
            ++uses[fingerPrints[i]];
    std::vector<bool> conflicts(fingerPrints.size(), false);
    for (size_t i = 0; i < fingerPrints.size(); ++i)
        conflicts[i] =
            i < enabled.size() && enabled[i] && (fingerPrints[i].empty() || uses[fingerPrints[i]] > 1);
    return conflicts;
}

// The product catalogue the service serves from: "Outbreak.ini" of the Windows directory names the
// products, each product's ini file names its plug-in library, and the first product that loads is
// the only one served.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ObProductLocation {
    std::u16string name;
    std::u16string iniPath;
    std::u16string pluginPath;
};

// The names of a ProductsIndex value: split at ",", empty names dropped, each name once.
std::vector<std::u16string> CatalogueProductNames(const std::u16string& index);

// Offers each listed product with both paths to `load` in turn until one loads; the number served
// (0 or 1).
int LoadCatalogue(const std::function<bool(const ObProductLocation&)>& load);

// The product ini path up to its last separator; nullopt when it has none.
std::optional<std::u16string> ProductDirectory(const std::u16string& iniPath);

// How many of a rule file's rules are built: at most 255.
int RulesToBuild(int ruleCount);

// For each rule, whether its stamp makes it unusable: an enabled rule whose stamp is empty or the
// same as another enabled rule's would share its events and state files with it.
std::vector<bool> StampConflicts(const std::vector<std::u16string>& fingerPrints,
                                 const std::vector<bool>& enabled);

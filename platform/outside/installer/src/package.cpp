// Reading a package of ours through the INI model.
#include "installer/package.h"

#include "settingsxfer/Source/CIniFile.h"

#include <cstdlib>

namespace installer {

namespace {

// Loads an INI file into a Package: single settings come from its Package section, and the keys of
// Files and Registry become lists of pairs. The target directory is resolved against the package's
// own directory, not the working directory.
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // "p.msi" gives ".", "/p.msi" gives "/" and "/m/p.msi" gives "/m".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// An absolute path stays as it is; "../target" under "/m" becomes "/m/../target", with the ".."
// left in place.
std::string Under(const std::string& directory, const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : directory + "/" + path;
}

} // namespace

std::optional<Package> LoadPackage(const std::string& path, std::string* error) {
    CIniFile ini;
    if (!ini.Load(path)) {
        *error = "cannot read the package " + path;
        return std::nullopt;
    }
    Package package;
    package.path = path;
    package.directory = DirectoryOf(path);
    package.productCode = ini.GetValue("Package", "ProductCode");
    package.productName = ini.GetValue("Package", "ProductName");
    // An empty setting must stay empty, because Install tells by that that the package names no
    // target; Under would turn it into the package's directory.
    std::string target = ini.GetValue("Package", "TargetDir");
    package.targetDir = target.empty() ? std::string() : Under(package.directory, target);
    std::string exit = ini.GetValue("Package", "ExitCode");
    package.exitCode = exit.empty() ? 0u : static_cast<unsigned>(std::strtoul(exit.c_str(), nullptr, 10));
    package.configurationWizard = ini.GetValue("Package", "ConfigurationWizard");
    for (const CIniEntry* e = ini.First(); e != nullptr; e = e->next) {
        if (e->kind != IniEntryKind::Key)
            continue;
        if (e->section == "Files")
            package.files.emplace_back(e->key, e->GetValueText());
        else if (e->section == "Registry")
            package.registry.emplace_back(e->key, e->GetValueText());
    }
    // The code names the product's record, so a package without one can be neither installed nor
    // removed.
    if (package.productCode.empty()) {
        *error = "the package " + path + " names no product code";
        return std::nullopt;
    }
    return package;
}

} // namespace installer

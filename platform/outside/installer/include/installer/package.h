// A package of ours: an INI that names the product, the files to copy, the registry values to write,
// the exit code the run ends with, and the program the configuration-wizard property starts.
//
//   [Package]  ProductCode={...}  ProductName=...  TargetDir=dir (relative: to the package's directory)
//              ExitCode=n (default 0)  ConfigurationWizard=program under the target directory
//   [Files]    target path under the target directory=source path under the package's directory
//   [Registry] key under HKEY_LOCAL_MACHINE\value name=text ("[TARGETDIR]" is the target directory)
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace installer {

struct Package {
    std::string path;
    std::string directory;
    std::string productCode;
    std::string productName;
    std::string targetDir;
    unsigned exitCode = 0;
    std::string configurationWizard;
    std::vector<std::pair<std::string, std::string>> files;    // target, source
    std::vector<std::pair<std::string, std::string>> registry; // key\value, text
};

// Empty with *error set when the file cannot be read or names no product code.
std::optional<Package> LoadPackage(const std::string& path, std::string* error);

} // namespace installer

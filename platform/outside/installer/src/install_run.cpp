// Installing copies the files and writes the values, then records the product; a failed copy takes
// back what it had copied, so a failed run leaves nothing behind.
#include "installer/install_run.h"

#include "installer/package.h"
#include "installer/product_records.h"
#include "plutf/utf.h"
#include "winrt/processthreads.h"
#include "winrt/registry.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace installer {

namespace fs = std::filesystem;

// Carries out one parsed installer command: RunInstaller loads the package, or takes a bare
// product code for a removal, and hands over to Install or Remove. Install fills a ProductRecord
// as files and values go in; that record drives the rollback of a failed run and, once saved, a
// later Remove. Programs are started only after the record is saved, and a failed start does not
// change the exit code. Progress goes through AppendLog, which opens the log anew for each line
// and does nothing when the path is empty.
void AppendLog(const std::string& path, const std::string& line) {
    if (!path.empty())
        std::ofstream(path, std::ios::app) << line << "\n";
}

namespace {

std::string Property(const InstallerCommand& command, const std::string& name) {
    auto it = command.properties.find(name);
    return it == command.properties.end() ? std::string() : it->second;
}

// Replaces each marker in the text: "[TARGETDIR]/bin" with the target "/opt/x" becomes
// "/opt/x/bin".
std::string Expand(std::string text, const std::string& target) {
    const std::string marker = "[TARGETDIR]";
    for (size_t at; (at = text.find(marker)) != std::string::npos;)
        text.replace(at, marker.size(), target);
    return text;
}

// "key\value": the key path and the value name.
bool SplitValuePath(const std::string& path, std::string* key, std::string* name) {
    // The last backslash divides, so the key path may have several levels:
    // "SOFTWARE\Talvex\Test\Path" gives the key "SOFTWARE\Talvex\Test" and the name "Path".
    size_t slash = path.rfind('\\');
    // Without a backslash, or with only a leading one, the key path would be empty.
    if (slash == std::string::npos || slash == 0)
        return false;
    *key = path.substr(0, slash);
    *name = path.substr(slash + 1);
    return true;
}

bool WriteValue(const std::string& path, const std::string& text) {
    std::string keyPath, name;
    if (!SplitValuePath(path, &keyPath, &name))
        return false;
    HKEY key = nullptr;
    // Creates the key if it is missing and opens it otherwise, so a package need not prepare its
    // keys.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value counts the terminating null, hence the + 1: "abc" is stored as 4
    // bytes.
    bool ok = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// A missing key or value is passed over silently, so taking back a list goes on to its next item.
// Only the value is deleted; its key stays.
void DeleteValue(const std::string& path) {
    std::string keyPath, name;
    HKEY key = nullptr;
    if (SplitValuePath(path, &keyPath, &name) &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, name.c_str());
        RegCloseKey(key);
    }
}

// Started by the command-line rules, not waited for: the package's business ends with the start.
bool Start(const std::string& commandLine, const std::string& log) {
    // CreateProcessW may write into its command line, so it gets a buffer of its own that can be
    // changed.
    std::u16string line = plutf::Utf16FromUtf8(commandLine);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // With no application name given, the program is the first word of the line; a path with
    // spaces must therefore come quoted.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &si, &pi)) {
        AppendLog(log, "Could not start " + commandLine + ": error " + std::to_string(GetLastError()));
        return false;
    }
    // Closing the handles only gives up our references; the started process runs on.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    AppendLog(log, "Started: " + commandLine);
    return true;
}

unsigned Install(const InstallerCommand& command, const Package& package) {
    std::string target = Property(command, "TARGETDIR");
    // The command's TARGETDIR wins over the directory the package names.
    if (target.empty())
        target = package.targetDir;
    if (target.empty()) {
        AppendLog(command.log, "No target directory (TARGETDIR or the package's TargetDir)");
        return kErrorInstallFailure;
    }
    // The path is made absolute because the record outlives this run and is read from other
    // working directories. Both lists start empty.
    ProductRecord record{
        CanonicalCode(package.productCode), package.productName, fs::absolute(package.path).string(), {}, {}};
    // The record's lists hold only completed steps, so this undoes exactly those. It returns the
    // failure code so that a caller can report and leave in one statement.
    auto rollBack = [&](const std::string& why) {
        AppendLog(command.log, why);
        for (const std::string& file : record.files)
            fs::remove(file);
        for (const std::string& value : record.registryValues)
            DeleteValue(value);
        return kErrorInstallFailure;
    };
    for (const auto& [to, from] : package.files) {
        fs::path destination = fs::path(target) / to;
        // With an error code the file calls report failure as a value, which leads to rollBack,
        // instead of throwing past it.
        std::error_code error;
        // The result is not looked at here: if the directory is missing, the copy below fails and
        // reports it.
        fs::create_directories(destination.parent_path(), error);
        if (!fs::copy_file(fs::path(package.directory) / from, destination,
                           fs::copy_options::overwrite_existing, error))
            return rollBack("Could not copy " + from + " to " + destination.string() + ": " +
                            error.message());
        record.files.push_back(destination.string());
        AppendLog(command.log, "Copied: " + destination.string());
    }
    for (const auto& [path, text] : package.registry) {
        // The marker is expanded in the value's text only; the registry path is used as written.
        if (!WriteValue(path, Expand(text, target)))
            return rollBack("Could not write the value " + path);
        record.registryValues.push_back(path);
        AppendLog(command.log, "Wrote: " + path);
    }
    // Saved last, when both lists are complete, since removal later knows only what stands in
    // them.
    if (!SaveRecord(record))
        return rollBack("Could not record the product " + record.code);
    AppendLog(command.log, "Product: " + package.productName + " -- Installation completed successfully.");
    if (Property(command, "KVGPROP_RUNCONFIGURATIONWIZARD") == "1" && !package.configurationWizard.empty())
        Start("\"" + (fs::path(target) / package.configurationWizard).string() + "\"", command.log);
    if (std::string resume = Property(command, "KVGPROP_SETUPRESUME"); !resume.empty())
        Start(resume, command.log);
    // A successful install may end with a code other than 0, as the package's ExitCode decides.
    return package.exitCode;
}

unsigned Remove(const InstallerCommand& command, const std::string& code) {
    std::optional<ProductRecord> record = LoadRecord(code);
    if (!record) {
        AppendLog(command.log, "The product " + code + " is not installed");
        return kErrorUnknownProduct;
    }
    for (const std::string& file : record->files)
        fs::remove(file);
    for (const std::string& value : record->registryValues)
        DeleteValue(value);
    // The record goes last, after its lists have been worked through.
    if (!RemoveRecord(record->code)) {
        AppendLog(command.log, "Could not remove the record of " + record->code);
        return kErrorInstallFailure;
    }
    AppendLog(command.log, "Product: " + record->name + " -- Removal completed successfully.");
    return 0;
}

} // namespace

unsigned RunInstaller(const InstallerCommand& command) {
    for (const auto& [name, value] : command.properties)
        AppendLog(command.log, "Property: " + name + " = " + value);
    // "/X" takes a product code as well as a package.
    if (command.action == InstallerCommand::Action::Remove && !command.package.empty() &&
        command.package.front() == '{')
        return Remove(command, command.package);
    std::string error;
    std::optional<Package> package = LoadPackage(command.package, &error);
    if (!package) {
        AppendLog(command.log, error);
        return kErrorBadPackage;
    }
    // Removal takes only the product code from the package; what to delete comes from the saved
    // record, even if the package has changed since.
    return command.action == InstallerCommand::Action::Install ? Install(command, *package)
                                                               : Remove(command, package->productCode);
}

} // namespace installer

// Installing manifest items into the rules directory and keeping the installed state.
#include <cstring>
#include <ctime>

#include "archives.h"
#include "local_files.h"
#include "run_log.h"
#include "state_store.h"
#include "winrt/registry.h"

namespace flowupd {

namespace {

// Copies the files of unpacked archives into the rules directory and records each install in the
// application's state values. InstallArchive hands its items in manifest order to
// InstallManifestItem, which copies first and then writes V: (version) and P: (target path); the
// archive's U: time follows only after the last item. The two Forget functions read the same
// prefixed names back and delete records, without touching installed files.
std::string TargetDirectory(const Session& session, const ManifestItem& item) {
    const StreamingUpdateAppInfo& app = *session.app;
    std::string directory = app.rulesDirectory;
    if (app.versionedDirectories)
        directory = JoinPath(directory, app.ruleSetVersion);
    // With rules directory /r, version 9 and installation x the target is /r/9/x; flatInstall or
    // an empty installation gives /r/9.
    if (!app.flatInstall && !item.installation.empty())
        directory = JoinPath(directory, item.installation);
    return directory;
}

bool HasPrefix(const std::string& name, const char* prefix) {
    return name.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

bool InstallManifestItem(Session& session, DownloadList& list, size_t index, const ManifestItem& item) {
    // True also means that nothing had to be done. A changed rule set skips this shortcut, so the
    // file is copied even at an unchanged version.
    if (!session.ruleSetChanged && InstalledVersionMatches(session, "V:" + item.name, item.version)) {
        if (Detail())
            WriteRunLog("    Manifest item " + item.name + ":" + item.version + " already installed");
        return true;
    }
    if (!CheckDependencies(session, item, list))
        return false;
    WriteRunLog("    Installing manifest item " + item.name + ":" + item.version);
    std::string directory = TargetDirectory(session, item);
    std::string target = JoinPath(directory, item.file);
    std::string source = JoinPath(list[index]->localPath, item.file);
    int error = 0;
    // error is still 0 when the directory could not be made, so a logged 0 points there; a failed
    // CopyFileInto gives a nonzero code.
    if (!CreateDirectoryPath(directory) || !CopyFileInto(source, target, error)) {
        WriteRunLog("    Failed copying " + source + " to " + target + " - " + std::to_string(error));
        return false;
    }
    // Written only after the copy, so a failed copy leaves the old version on record. The P: path
    // is what ForgetMissingInstalls checks against the disk.
    WriteStateString(session.Application(), "V:" + item.name, item.version);
    WriteStateString(session.Application(), "P:" + item.name, target);
    if (session.app->reportSystemState)
        ReportSystemState(session, item.name, item.version);
    // Information has the bit 4, so the default mask 3 of ReportEvent drops this record.
    ReportEvent(session.Application(), kEventInformation, 5007, session.Application(), item.name,
                item.version);
    WriteRunLog("    Done");
    return true;
}

bool InstallArchive(Session& session, DownloadList& list, size_t index) {
    UpdateArchive& archive = *list[index];
    // A failed fetch, unpacking or check is a failed archive, not one with nothing to install.
    if (archive.fetchFailed)
        return false;
    if (archive.localPath.empty()) {
        WriteRunLog("Archive " + archive.name + " local path is empty");
        return true;
    }
    // Stops at the first failing item; the earlier ones stay installed and recorded, but the
    // archive gets no new U: time.
    for (const auto& item : archive.items)
        if (!InstallManifestItem(session, list, index, item))
            return false;
    WriteStateDword(session.Application(), "U:" + archive.name, session.now ? session.now() : CurrentTime());
    return true;
}

void ReportSystemState(Session& session, const std::string& item, const std::string& version) {
    std::string base = "SOFTWARE\\Kelvara Group\\" + session.Application() + "\\SystemState";
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (base + "\\StreamingUpdates").c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(key, item.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(version.data()),
                       static_cast<DWORD>(version.size()));
        RegCloseKey(key);
    }
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, base.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    char value[1024] = {};
    DWORD size = sizeof value - 1, type = 0;
    if (RegQueryValueExA(key, "SpamRulesDate", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::string text(value, strnlen(value, size));
        const std::string& format = session.dateFormat;
        if (text.size() > 5 && !format.empty()) {
            // The literal part before the first % marks where an earlier stamp began. With the
            // format " built %Y", the text "Rules 9 built 2020" is cut to "Rules 9" and gets a
            // stamp with the current year.
            std::string prefix = format.substr(0, format.find('%'));
            size_t at = prefix.empty() ? std::string::npos : text.find(prefix);
            if (at != std::string::npos)
                text.resize(at);
            char stamp[1024];
            std::time_t now = std::time(nullptr);
            std::tm utc{};
            gmtime_r(&now, &utc);
            size_t length = std::strftime(stamp, sizeof stamp, format.c_str(), &utc);
            text.append(stamp, length);
            RegSetValueExA(key, "SpamRulesDate", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size()));
        }
    }
    RegCloseKey(key);
}

void ForgetMissingInstalls(Session& session) {
    std::vector<std::string> missing;
    for (const auto& value : ListStateValues(session.Application())) {
        // An empty path counts as missing; one longer than 264 characters is not checked and keeps
        // its record.
        if (!HasPrefix(value.name, "P:") || (value.type != REG_SZ && value.type != REG_EXPAND_SZ) ||
            value.text.size() > 264 || PathExists(value.text))
            continue;
        missing.push_back(value.name.substr(2));
        WriteRunLog("  " + missing.back() + " is missing");
    }
    if (missing.empty())
        return;
    for (const auto& value : ListStateValues(session.Application())) {
        if (value.name.size() < 3)
            continue;
        // The rest of the name must be equal: a missing item rules removes V:rules but leaves
        // V:rules2.
        for (const char* prefix : {"P:", "V:", "E:", "U:"})
            if (HasPrefix(value.name, prefix))
                for (const auto& name : missing)
                    if (value.name.compare(2, std::string::npos, name) == 0)
                        DeleteStateValue(session.Application(), value.name);
    }
}

// The type is tested with the prefix, so a V: value that is not text, or a U: value that is not a
// DWORD, stays.
void ForgetInstallState(Session& session) {
    for (const auto& value : ListStateValues(session.Application())) {
        bool text = value.type == REG_SZ || value.type == REG_EXPAND_SZ;
        if ((text &&
             (HasPrefix(value.name, "V:") || HasPrefix(value.name, "P:") || HasPrefix(value.name, "E:"))) ||
            (value.type == REG_DWORD && HasPrefix(value.name, "U:")))
            DeleteStateValue(session.Application(), value.name);
    }
}

} // namespace flowupd

// The update run from configuration to teardown.
#include "update_run.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <mutex>

#include "archives.h"
#include "catalogue.h"
#include "http_fetch.h"
#include "local_files.h"
#include "run_log.h"
#include "signatures.h"
#include "state_store.h"
#include "winrt/profile.h"

namespace flowupd {

namespace {

// Carries an update run from its settings to the saved catalogue. SetUpSession fills the Session
// and must come before RunPass, which wraps PassBody so that exceptions become false. PassBody
// settles the configuration, loads the last catalogue, fetches the current one, deciphers it if
// its name ends in ".sig", then parses, saves and processes it. The Session carries the shared
// state and keeps pointers to the app info and settings, so both must outlive it. Polled and Etag
// pass from run to run through the state store.
std::string Versioned(const std::string& directory, unsigned char versioned, const std::string& version) {
    return versioned ? JoinPath(directory, version) : directory;
}

std::string KeyFileName(const StreamingUpdateAppInfo& app) {
    return app.keyFileName.empty() ? "public.key" : app.keyFileName;
}

// Only these places: a key beside the current directory is never taken.
std::string FindKeyFile(const StreamingUpdateAppInfo& app, const std::string& moduleDirectory) {
    std::string name = KeyFileName(app);
    // The order is the preference: module directory, rules directory, engine directory, and the
    // first existing file wins. A `key` entry in the configuration can still replace the result
    // later.
    std::vector<std::string> candidates;
    if (!moduleDirectory.empty())
        candidates.push_back(JoinPath(moduleDirectory, name));
    if (!app.rulesDirectory.empty())
        candidates.push_back(
            JoinPath(Versioned(app.rulesDirectory, app.versionedDirectories, app.ruleSetVersion), name));
    if (!app.engineDirectory.empty())
        candidates.push_back(
            JoinPath(Versioned(app.engineDirectory, app.versionedDirectories, app.engineVersion), name));
    for (const auto& path : candidates)
        if (PathExists(path))
            return path;
    return {};
}

// A missing entry and an empty one both come back as "", so callers cannot tell them apart.
std::string ConfigText(const Session& session, const char* key) {
    char buffer[2048] = {};
    GetPrivateProfileStringA("flowupd", key, "", buffer, sizeof buffer, session.configPath.c_str());
    return buffer;
}

// An entry can replace a setting but not blank it: an empty one leaves `value` as it was.
void TakeConfigText(const Session& session, const char* key, std::string& value) {
    std::string text = ConfigText(session, key);
    if (!text.empty())
        value = text;
}

// For the key "/k/public.key" this compares the first line of "/k/fingerprint" with the key hash.
// Without such a file there is nothing to compare and the run goes on; one that opens but is empty
// or differs ends it.
bool FingerprintMatches(Session& session) {
    size_t slash = session.key.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    std::string name = KeyFileName(*session.app) == "public.key" ? "fingerprint" : "fingerprint.dll";
    std::string path = session.key.substr(0, slash + 1) + name;
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return true;
    char line[1024] = {};
    bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    std::string text = read ? line : "";
    // fgets keeps the line end, which would make an equal hash look different.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text != session.keyHash) {
        WriteRunLog(" Hash validation failed: " + session.keyHash + " != " + text);
        return false;
    }
    return true;
}

// Does not stop the run: without a usable key siteKey stays empty, and DecodeCatalogue then fails
// for an enciphered catalogue.
void LoadSiteKeyOfRun(Session& session) {
    if (session.key.empty()) {
        WriteRunLog("No key file found: every signature check fails");
        return;
    }
    std::string why;
    // The code alone is not enough, since a refused key also gives kSigOk. `why` stays empty only
    // when the file could not be opened.
    if (LoadSiteKey(session.key, session.legacySignatures, session.siteKey, &why) != kSigOk ||
        !session.siteKey)
        WriteRunLog("Key file " + session.key + " not used: " + (why.empty() ? "cannot be read" : why));
    else if (session.siteKey->Scheme() == KeyScheme::Legacy)
        WriteRunLog("Warning: old-scheme signatures (SHA-1, 1024-bit key) accepted by legacySignatures=1");
}

bool LoadLastCatalogue(Session& session) {
    std::string path = session.dbpath + session.ini;
    WriteRunLog("Loading last INI:\n  " + path);
    bool parsed = false;
    if (auto bytes = ReadWholeFile(path)) {
        parsed = ParseCatalogue(session, std::string(bytes->begin(), bytes->end()));
        if (!parsed)
            WriteRunLog("Error parsing INI");
    }
    if (parsed) {
        ForgetMissingInstalls(session);
        return true;
    }
    // Without a usable local catalogue the stored marks must go: a fetch with the old Etag could
    // answer "no change" and leave the run with no catalogue to process.
    WriteStateDword(session.Application(), "Polled", 0);
    WriteStateString(session.Application(), "Etag", "");
    return false;
}

bool SaveCatalogue(Session& session, const Bytes& data) {
    std::string path = session.dbpath + session.ini;
    WriteRunLog("Saving current INI: \n  " + path);
    return ReplaceFile(path, data);
}

bool DecodeCatalogue(Session& session, Bytes& data) {
    WriteRunLog("    Decrypting " + session.ini + "...");
    Bytes plain;
    uint32_t code =
        DecryptSignedBytes(data, session.siteKey ? &*session.siteKey : nullptr, session.nosig != 0, plain);
    WriteRunLog(code == kSigOk ? "      ok" : "      fail");
    if (code != kSigOk)
        return false;
    // `data` is replaced only on success. From here on it is the plain text, so that is what gets
    // saved and what LoadLastCatalogue can parse without deciphering.
    data = std::move(plain);
    return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test comes first because the subtraction would wrap for a text shorter than the
    // tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool PassBody(Session& session) {
    if (!LoadConfiguration(session))
        return false;
    const std::string& application = session.Application();
    // The result is not needed, but the call must precede the reads below: on failure it resets
    // Polled and Etag, and the fetch has to start from the reset values.
    LoadLastCatalogue(session);
    uint32_t polled = 0;
    ReadStateDword(application, "Polled", polled);
    std::string etag, ruleVer = "-";
    ReadStateString(application, "Etag", etag);
    ReadStateString(application, "ruleVer", ruleVer);
    WriteRunLog("Last update was for ruleset " + ruleVer + " at " + std::to_string(polled));
    WriteRunLog("  Currently using ruleset " + session.app->ruleSetVersion);
    // With no stored ruleVer the default "-" normally differs from the current version, so a first
    // run counts as a change.
    if (session.app->ruleSetVersion != ruleVer) {
        WriteRunLog("  Ruleset changed since last update");
        ForgetInstallState(session);
        session.ruleSetChanged = true;
    }
    // Must follow the comparison above; written earlier, a new ruleset would never be noticed.
    WriteStateString(application, "ruleVer", session.app->ruleSetVersion);
    WriteStateString(application, "engineVer", session.app->engineVersion);
    WriteStateString(application, "url", UrlForDisplay(session.url));
    WriteStateString(application, "ini", session.ini);
    WriteStateString(application, "dbpath", session.dbpath);
    WriteStateString(application, "key", session.key);
    WriteStateString(application, "keyHash", session.keyHash);

    // For base B, hash H and catalogue c.sig the address is B/H/c.sig; with nosig or without a
    // hash it is B/c.sig.
    std::string catalogueUrl = session.url + "/";
    if (!session.keyHash.empty() && session.nosig == 0)
        catalogueUrl += session.keyHash + "/";
    catalogueUrl += session.ini;
    if (Detail()) {
        WriteRunLog("  Rule:   " + session.app->ruleSetVersion);
        WriteRunLog("  Engine: " + session.app->engineVersion);
        WriteRunLog("  Hash:   " + session.keyHash);
        WriteRunLog("  Key:    " + session.key);
        WriteRunLog("  Base:   " + UrlForDisplay(session.url));
        WriteRunLog("  Ini:    " + session.ini);
        WriteRunLog(std::string("  Sign:   ") + (session.nosig ? "True" : "False"));
    }
    Bytes data;
    if (!FetchUrl(session, catalogueUrl, data, etag, polled))
        return false;
    // A successful fetch without a body means nothing changed, so the run goes on with what
    // LoadLastCatalogue parsed.
    if (data.empty()) {
        if (Detail())
            WriteRunLog("No change to INI " + etag);
        return ProcessCatalogue(session);
    }
    if (EndsWith(session.ini, ".sig") && !DecodeCatalogue(session, data)) {
        WriteRunLog("Failed to Decode ini");
        ReportEvent(application, kEventError, 5002);
        return false;
    }
    WriteRunLog("Last update: " + std::to_string(polled));
    if (!ParseCatalogue(session, std::string(data.begin(), data.end()))) {
        ReportEvent(application, kEventError, 5000);
        WriteRunLog("Error parsing INI");
        return false;
    }
    // Saving waits for the parse, so a text that cannot be parsed never replaces the last good
    // catalogue on disk.
    if (!SaveCatalogue(session, data)) {
        ReportEvent(application, kEventError, 5001);
        WriteRunLog("Error saving INI");
        return false;
    }
    // The marks are stored only once the catalogue is on disk. After a failed parse or save the
    // old ones remain, and the next run asks for the catalogue again.
    WriteStateDword(application, "Polled", polled);
    WriteStateString(application, "Etag", etag);
    return ProcessCatalogue(session);
}

} // namespace

// Asks the loader which binary holds this very function, which may be a shared library rather than
// the program. A name without a slash gives an empty result, and the module directory is then left
// out of the searches.
std::string ModuleDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void SetUpSession(Session& session, const StreamingUpdateAppInfo& app,
                  const StreamingUpdateSettings& settings, const std::string& moduleDirectory) {
    session.app = &app;
    session.settings = &settings;
    session.ruleSetChanged = false;
    session.key = FindKeyFile(app, moduleDirectory);
    std::string conf = JoinPath(moduleDirectory, "flowupd.conf");
    // configPath is set only when the file exists; LoadConfiguration takes an empty path to mean
    // that the settings stand as given.
    if (!moduleDirectory.empty() && PathExists(conf))
        session.configPath = conf;
    session.ini = settings.ini;
    session.url = settings.url;
    session.nosig = settings.nosig;
    session.dbpath = settings.dbpath;
    session.dateFormat = settings.dateFormat;
    session.timeoutMs = settings.timeoutMs;
    // The flag is shared by the whole process, so curl's global setup runs once however many
    // sessions are set up, even from several threads.
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    session.userAgent = "Talvex Streaming Updates - " + app.applicationName + " " + app.engineVersion + "-" +
                        app.ruleSetVersion;
    session.internetOpen = true;
    // Continues the running total of earlier runs; RunPass writes it back at the end.
    ReadStateDword(kConfigSubkey, "TotalBytes", session.totalBytes);
}

// Lays the configuration file over the settings, then derives what depends on both. False ends the
// run before anything is fetched.
bool LoadConfiguration(Session& session) {
    WriteRunLog("Loading config");
    if (!session.configPath.empty()) {
        TakeConfigText(session, "url", session.url);
        TakeConfigText(session, "ini", session.ini);
        TakeConfigText(session, "key", session.key);
        TakeConfigText(session, "keyHash", session.keyHash);
        TakeConfigText(session, "dbpath", session.dbpath);
        std::string text = ConfigText(session, "nosig");
        if (!text.empty())
            session.nosig = std::atoi(text.c_str());
        // Unlike nosig, which keeps its setting when the entry is missing, a missing entry here
        // turns the old scheme off.
        session.legacySignatures = std::atoi(ConfigText(session, "legacySignatures").c_str()) != 0;
        text = ConfigText(session, "maxBytes");
        // Text that is not a number parses as 0, and 0 is ignored, so the earlier limit stays in
        // force.
        if (!text.empty() && std::strtoull(text.c_str(), nullptr, 10) > 0)
            session.maxBytes = std::strtoull(text.c_str(), nullptr, 10);
    }
    // A keyHash given in the configuration is used as it stands: nothing is calculated and the
    // fingerprint file is not read.
    if (!session.key.empty() && session.keyHash.empty()) {
        WriteRunLog("Calculating key hash");
        if (auto bytes = ReadWholeFile(session.key))
            session.keyHash = KeyHashText(*bytes);
        if (!FingerprintMatches(session))
            return false;
    }
    // Has to come after the entries are taken, since both `key` and legacySignatures may have been
    // set there.
    LoadSiteKeyOfRun(session);
    if (session.nosig)
        WriteRunLog("Warning: signature checks are off (nosig); sums and paths are still checked");
    if (!session.dbpath.empty()) {
        CreateDirectoryPath(session.dbpath);
        // File paths are made by plain joining, dbpath + ini, so "/var/s" without its slash would
        // turn "c.ini" into "/var/sc.ini".
        if (session.dbpath.back() != '/')
            session.dbpath += '/';
    }
    // The name becomes part of a path that SaveCatalogue writes to, so one that is not plain could
    // lead out of dbpath.
    if (!session.ini.empty() && !IsPlainName(session.ini)) {
        WriteRunLog("Catalogue name " + session.ini + " is not one plain name");
        return false;
    }
    return !session.url.empty() && !session.ini.empty() && !session.dbpath.empty();
}

bool RunPass(Session& session) {
    bool result = false;
    try {
        result = PassBody(session);
    } catch (const std::exception& e) {
        WriteRunLog(std::string("Run ended: ") + e.what());
        result = false;
    } catch (...) {
        result = false;
    }
    // Runs after a failed pass as well, so the byte total and the archive tags are still stored.
    // It has its own try because these calls may throw too, and no exception is to reach the
    // caller.
    try {
        session.internetOpen = false;
        WriteStateDword(kConfigSubkey, "TotalBytes", session.totalBytes);
        SaveArchiveTags(session, true);
    } catch (...) {
        result = false;
    }
    return result;
}

} // namespace flowupd

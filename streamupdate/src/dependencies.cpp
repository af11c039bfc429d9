// Dependencies of manifest items: met by an installed version, by an item of an archive in the
// download list, or by adding the archive that provides them.
#include <strings.h>

#include "archives.h"
#include "catalogue.h"
#include "run_log.h"
#include "state_store.h"
#include "text_lines.h"

namespace flowupd {

namespace {

// Decides whether what a manifest item needs is at hand, working on "name:version" texts where a
// trailing plus means that version or above. AddDependencies runs during the fetch sweeps and may
// extend the download list with archives that provide a missing name. CheckDependencies asks the
// same questions of a list it cannot change and gives a verdict. Both look at the installed state
// first, unless the rule set has changed, and then at the items of the listed archives, so those
// must have been fetched and parsed before.
struct NameAndVersion {
    std::string name, version;
};

// Text without a colon is taken as a bare version: "abc:5+" gives "abc" and "5+", while "5+" gives
// an empty name and "5+".
NameAndVersion Split(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return {"", text};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// A dependency that names no version accepts any from 0 up: "abc" becomes "abc:0+". Without this,
// Split would take the name for a version.
std::string WithSpec(const std::string& dependency) {
    return dependency.find(':') == std::string::npos ? dependency + ":0+" : dependency;
}

std::string NameOf(const std::string& dependency) {
    return dependency.substr(0, dependency.find(':'));
}

// Archives whose download failed have had their items cleared by FetchArchive, so they cannot meet
// a dependency here.
bool MetInDownloadList(const ManifestItem* self, const std::string& dependency, const DownloadList& list,
                       const char* indent) {
    for (const auto* archive : list)
        for (const auto& item : archive->items) {
            // Compared by address, so an item cannot meet its own dependency, but another item of
            // the same archive can.
            if (&item == self)
                continue;
            if (Detail())
                WriteRunLog(std::string(indent) + "Testing " + item.name + ":" + item.version);
            if (SpecMatches(item.name + ":" + item.version, WithSpec(dependency)))
                return true;
        }
    return false;
}

} // namespace

// Names are compared without regard to case and versions by their leading numbers: "abc:12" meets
// "abc:10+" but not "abc:10".
bool SpecMatches(const std::string& item, const std::string& spec) {
    if (Detail())
        WriteRunLog("      Comparing " + item + " against " + spec);
    NameAndVersion have = Split(item), want = Split(spec);
    if (strcasecmp(have.name.c_str(), want.name.c_str()) != 0)
        return false;
    int64_t haveVersion = LeadingNumber(have.version), wantVersion = LeadingNumber(want.version);
    bool orAbove = spec.find('+', 1) != std::string::npos;
    return haveVersion == wantVersion || (orAbove && haveVersion > wantVersion);
}

bool InstalledVersionMatches(Session& session, const std::string& valueName, const std::string& spec) {
    std::string text;
    if (!ReadStateString(session.Application(), valueName, text)) {
        WriteRunLog("      No entry found for " + valueName);
        return false;
    }
    if (Detail())
        WriteRunLog("      Current version of " + valueName + " is " + text);
    // The value holds the version alone; the spec names the item.
    NameAndVersion want = Split(spec);
    // A spec without a name gets a leading colon so that both names are empty and compare equal:
    // spec "5+" with stored text "7" compares ":7" against ":5+" and matches.
    return SpecMatches(want.name + ":" + text, spec.find(':') == std::string::npos ? ":" + spec : spec);
}

bool AddDependencies(Session& session, size_t index, DownloadList& list) {
    // Refers to the archive itself and not to the list slot, so it stays valid when the list grows
    // below.
    UpdateArchive& archive = *list[index];
    WriteRunLog("Adding dependencies for " + archive.name);
    bool result = false;
    for (const auto& item : archive.items) {
        if (!item.dependencies.empty() && Detail())
            WriteRunLog(" Checking dependencies of " + item.name + ":" + item.version);
        for (const auto& dependency : item.dependencies) {
            if (Detail())
                WriteRunLog("  Looking for " + dependency);
            std::string name = NameOf(dependency);
            // After a rule set change the installed versions no longer count, and each dependency
            // must be met from the download list or the catalogue.
            if (!session.ruleSetChanged &&
                InstalledVersionMatches(session, "V:" + name, WithSpec(dependency))) {
                if (Detail())
                    WriteRunLog("    Adequate version already installed");
                continue;
            }
            if (MetInDownloadList(&item, dependency, list, "    ")) {
                if (Detail())
                    WriteRunLog("      Found dependency in download list");
                continue;
            }
            if (Detail())
                WriteRunLog("    Not found in download list - trying 'provides' list for " + name);
            bool met = false;
            // Every entry that provides the name is added, not just the first. Neither the check
            // period nor the version ranges are tested here, unlike in the selection by
            // ProcessCatalogue.
            for (auto& entry : session.catalogue) {
                if (entry->name == "CONFIGURATION")
                    continue;
                for (const auto& piece : entry->provides) {
                    if (Detail())
                        WriteRunLog("      Testing " + piece);
                    // An exact match, case included, unlike the name comparison in SpecMatches.
                    if (piece == name) {
                        met = true;
                        result = AddToDownloadList(entry.get(), list);
                    }
                }
            }
            // Only logged at this point, and the remaining dependencies are still looked at;
            // CheckDependencies is the one that turns an unmet dependency into a failure.
            if (!met)
                WriteRunLog("    Can't find " + name + " - dependency check failed");
        }
    }
    return result;
}

// Stops at the first dependency that is neither installed nor in the list. The provides lists are
// not consulted, since an archive that could help should already have been added by
// AddDependencies. A match in the list is enough, whether or not that item has been installed yet.
bool CheckDependencies(Session& session, const ManifestItem& item, const DownloadList& list) {
    std::string line = "  Checking dependencies of " + item.name + ":" + item.version;
    if (item.dependencies.empty()) {
        WriteRunLog(line + " ...none");
        return true;
    }
    WriteRunLog(line);
    for (const auto& dependency : item.dependencies) {
        if (Detail())
            WriteRunLog("    Looking for " + dependency);
        if (!session.ruleSetChanged &&
            InstalledVersionMatches(session, "V:" + NameOf(dependency), WithSpec(dependency))) {
            if (Detail())
                WriteRunLog("      Adequate version already installed");
            continue;
        }
        if (MetInDownloadList(&item, dependency, list, "      ")) {
            if (Detail())
                WriteRunLog("        Found");
            continue;
        }
        WriteRunLog("    Can't find " + dependency + " - dependency check failed");
        return false;
    }
    return true;
}

} // namespace flowupd

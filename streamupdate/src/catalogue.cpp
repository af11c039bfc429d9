// Catalogue parsing and the selection of a run.
#include "catalogue.h"

#include <climits>
#include <ctime>

#include "archives.h"
#include "run_log.h"
#include "state_store.h"
#include "text_lines.h"

namespace flowupd {

namespace {

// Turns the catalogue text into UpdateArchive entries and drives a run over them. ParseCatalogue
// must come first, as it fills session.catalogue and loads the stored ETags; ProcessCatalogue then
// selects the due entries that fit the engine and rule set, fetches them with their dependencies
// and installs them. The catalogue owns the entries while the download list only points at them,
// so the catalogue must not be emptied while a list is in use. SaveArchiveTags ends the cycle by
// storing the ETags, if asked, and clearing the catalogue.
std::string Joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& piece : pieces)
        text += (text.empty() ? "" : ",") + piece;
    return text;
}

// Clamps before narrowing, so "5000000000" gives 2147483647 instead of a wrapped value.
int32_t Leading32(std::string_view text) {
    return static_cast<int32_t>(std::min<int64_t>(LeadingNumber(text), INT32_MAX));
}

// Appends, so several lines of one key add up. A line without a value adds nothing, whereas
// filename and period lines go through RequiredValue.
void AddPieces(const std::string& line, std::vector<std::string>& list) {
    if (auto value = KeyValue(line))
        for (auto& piece : Pieces(*value))
            list.push_back(piece);
}

} // namespace

uint32_t CurrentTime() {
    return static_cast<uint32_t>(std::time(nullptr));
}

bool ReadCatalogueText(const std::string& text, Catalogue& catalogue) {
    std::vector<std::string> lines;
    if (!ReadLines(text, lines))
        return false;
    // Holds the section being read; it joins the catalogue when the next section starts or the
    // text ends, hence the second push after the loop.
    std::unique_ptr<UpdateArchive> open;
    for (const auto& line : lines) {
        if (auto name = SectionName(line)) {
            if (open)
                catalogue.push_back(std::move(open));
            open = std::make_unique<UpdateArchive>();
            open->name = *name;
            continue;
        }
        // Lines ahead of the first section belong to no archive and are skipped.
        if (!open)
            continue;
        // Keys are matched by prefix and the first match wins, so a new key that begins like an
        // existing one must be tested before it.
        if (StartsWith(line, "filename"))
            open->filename = RequiredValue(line, "filename");
        else if (StartsWith(line, "period"))
            open->period = Leading32(RequiredValue(line, "period"));
        else if (StartsWith(line, "provides"))
            AddPieces(line, open->provides);
        else if (StartsWith(line, "engine"))
            AddPieces(line, open->engineRanges);
        else if (StartsWith(line, "rule") || StartsWith(line, "baseurl"))
            AddPieces(line, open->ruleRanges);
    }
    if (open)
        catalogue.push_back(std::move(open));
    return !catalogue.empty();
}

bool ParseCatalogue(Session& session, const std::string& text) {
    // Emptying the catalogue first also makes the result of ReadCatalogueText depend on the new
    // text alone, since that function only tests whether the catalogue has entries.
    SaveArchiveTags(session, false);
    WriteRunLog("Parsing INI");
    if (!ReadCatalogueText(text, session.catalogue))
        return false;
    for (auto& archive : session.catalogue)
        ReadStateString(session.Application(), "E:" + archive->name, archive->etag);
    return true;
}

// The period counts minutes and the times are seconds: with last 1000 and period 10 the check is
// due from 1600 on, so 1599 is too early. A period of 0 is never due, and a last of 0 is due at
// once.
bool IsCheckDue(Session& session, const UpdateArchive& archive) {
    if (archive.period == 0)
        return false;
    uint32_t last = 0;
    ReadStateDword(session.Application(), "U:" + archive.name, last);
    uint32_t now = session.now ? session.now() : CurrentTime();
    uint32_t due = last + static_cast<uint32_t>(archive.period) * 60u;
    bool result = !(last != 0 && now < due);
    if (Detail()) {
        WriteRunLog((result ? "  Time for an update check of " : "  Not time for an update check of ") +
                    archive.name);
        WriteRunLog("  Last: " + std::to_string(last) + " Now: " + std::to_string(now) +
                    " Due: " + std::to_string(due));
    }
    return result;
}

// Both ends are inclusive: "100-200" takes 100 to 200, "100+" takes 100 and above, and "100" takes
// 100 alone. A dash is looked for first, so a plus after an upper bound has no effect.
bool VersionInRange(const std::string& version, const std::string& range) {
    int32_t lower = Leading32(range);
    int32_t value = Leading32(version);
    int32_t upper = lower;
    size_t dash = range.find('-');
    if (dash != std::string::npos)
        upper = Leading32(std::string_view(range).substr(dash + 1));
    else if (!range.empty() && range.back() == '+')
        upper = INT32_MAX;
    return lower <= value && value <= upper;
}

// An empty list matches nothing, so ProcessCatalogue does not select an entry without engine or
// rule ranges; AddDependencies can still bring it in.
bool VersionInRanges(const std::string& version, const std::vector<std::string>& ranges) {
    for (const auto& range : ranges)
        if (VersionInRange(version, range))
            return true;
    return false;
}

// Compares addresses, not names, so each catalogue entry appears at most once. This bounds the
// list and lets the sweeps in ProcessCatalogue come to an end.
bool AddToDownloadList(UpdateArchive* archive, DownloadList& list) {
    for (auto* entry : list)
        if (entry == archive) {
            if (Detail())
                WriteRunLog("    Archive " + archive->name + " already in list");
            return false;
        }
    if (Detail())
        WriteRunLog("    Adding archive " + archive->name);
    list.push_back(archive);
    return true;
}

bool ProcessCatalogue(Session& session) {
    const StreamingUpdateSettings& settings = *session.settings;
    const StreamingUpdateAppInfo& app = *session.app;
    DownloadList list;
    for (auto& entry : session.catalogue) {
        // This section carries settings for the host and is never fetched or installed.
        if (entry->name == "CONFIGURATION") {
            if (settings.notifier1 && !entry->notifierText.empty())
                settings.notifier1(entry->notifierText.c_str());
            if (settings.notifier2 && !entry->filename.empty())
                settings.notifier2(entry->filename.c_str());
            if (settings.notifier3 && entry->period != 0)
                settings.notifier3(entry->period);
            continue;
        }
        if (!IsCheckDue(session, *entry) || !VersionInRanges(app.engineVersion, entry->engineRanges) ||
            !VersionInRanges(app.ruleSetVersion, entry->ruleRanges))
            continue;
        if (Detail()) {
            WriteRunLog("  Found version match for " + entry->name);
            WriteRunLog("    Engine: " + app.engineVersion + " => " + Joined(entry->engineRanges));
            WriteRunLog("    Rules:  " + app.ruleSetVersion + " => " + Joined(entry->ruleRanges));
        }
        AddToDownloadList(entry.get(), list);
    }
    if (!list.empty())
        ReportEvent(session.Application(), kEventInformation, 5008, session.Application());
    else if (Detail())
        WriteRunLog("  Nothing to do");

    // FetchArchive runs first because it loads the items whose dependencies are then examined.
    // Archives appended during a sweep are reached in the same sweep, as the size is read anew
    // each time. AddDependencies returns true only when it has put a new archive in the list, so
    // the loop stops once the list no longer grows.
    for (;;) {
        int added = 0;
        for (size_t i = 0; i < list.size(); ++i)
            if (FetchArchive(session, *list[i]) && AddDependencies(session, i, list))
                ++added;
        if (added == 0)
            break;
    }

    // The first failure ends the run: later archives are not tried, and nothing here undoes the
    // earlier ones.
    for (size_t i = 0; i < list.size(); ++i) {
        if (!InstallArchive(session, list, i)) {
            WriteRunLog("      Failed to install archive " + list[i]->name);
            ReportEvent(session.Application(), kEventError, 5003, list[i]->name);
            return false;
        }
    }
    return true;
}

// The tags must be written before the clear, which destroys the entries and leaves pointers in any
// download list dangling.
void SaveArchiveTags(Session& session, bool save) {
    if (save)
        for (auto& entry : session.catalogue)
            WriteStateString(session.Application(), "E:" + entry->name, entry->etag);
    session.catalogue.clear();
}

} // namespace flowupd

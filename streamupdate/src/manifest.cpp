// The archive's manifest.ini and the checks of its items.
#include "archives.h"
#include "digests.h"
#include "local_files.h"
#include "run_log.h"
#include "state_store.h"
#include "text_lines.h"

namespace flowupd {

namespace {

// Turns an unpacked archive's manifest into ManifestItem records and tests the files they name.
// ParseManifest reads the file, lets ReadManifestText build one item per section and logs them.
// CheckManifestItems works on the items filled that way, so parsing has to come first; it tests
// names, then presence, then digests, and the first failure refuses the whole archive.
void LogItem(Session& session, const ManifestItem& item) {
    if (!Detail())
        return;
    WriteRunLog("      Name: " + item.name);
    WriteRunLog("      File: " + item.file);
    WriteRunLog("      Inst: " + item.installation);
    WriteRunLog("      MD5:  " + item.md5sum);
    WriteRunLog("      SHA:  " + item.sha256sum);
    WriteRunLog("      Ver:  " + item.version);
    std::string current;
    if (ReadStateString(session.Application(), "V:" + item.name, current))
        WriteRunLog("      Cur:  " + current);
}

// A file whose digest cannot be made counts as a mismatch.
bool SumMatches(const std::string& path, DigestKind kind, const std::string& expected) {
    auto digest = DigestOfFile(kind, path);
    return digest && HexDigestMatches(*digest, expected);
}

} // namespace

bool ReadManifestText(const std::string& text, std::vector<ManifestItem>& items) {
    std::vector<std::string> lines;
    if (!ReadLines(text, lines))
        return false;
    // Holds the section being read; it is pushed only when the next section or the end of the text
    // shows it complete.
    std::optional<ManifestItem> open;
    for (const auto& line : lines) {
        if (auto name = SectionName(line)) {
            if (open)
                items.push_back(std::move(*open));
            // emplace builds a fresh item over the moved-from one, so no field of the previous
            // section leaks into this one.
            open.emplace();
            open->name = *name;
            continue;
        }
        // Lines before the first section belong to no item and are dropped.
        if (!open)
            continue;
        // None of these keys is a prefix of another, so their order is free. A repeated key
        // overwrites the earlier value, while dependency lines add up.
        if (StartsWith(line, "filename"))
            open->file = RequiredValue(line, "filename");
        else if (StartsWith(line, "installation"))
            open->installation = RequiredValue(line, "installation");
        else if (StartsWith(line, "version"))
            open->version = RequiredValue(line, "version");
        else if (StartsWith(line, "md5sum"))
            open->md5sum = RequiredValue(line, "md5sum");
        else if (StartsWith(line, "sha256sum"))
            open->sha256sum = RequiredValue(line, "sha256sum");
        else if (StartsWith(line, "dependency"))
            if (auto value = KeyValue(line))
                for (auto& piece : Pieces(*value))
                    open->dependencies.push_back(piece);
    }
    if (open)
        items.push_back(std::move(*open));
    return !items.empty();
}

bool ParseManifest(Session& session, const std::string& path, UpdateArchive& archive) {
    WriteRunLog("      Parsing Manifest " + path);
    // Cleared before reading, since ReadManifestText appends; a failed read leaves no items from
    // an earlier parse.
    archive.items.clear();
    auto bytes = ReadWholeFile(path);
    if (!bytes)
        return false;
    bool parsed = ReadManifestText(std::string(bytes->begin(), bytes->end()), archive.items);
    for (const auto& item : archive.items)
        LogItem(session, item);
    return parsed;
}

bool CheckManifestItems(Session& session, const std::string& directory, const UpdateArchive& archive) {
    // The current scheme's manifests carry SHA-256 sums; the old one's MD5 sums.
    bool legacy = session.siteKey && session.siteKey->Scheme() == KeyScheme::Legacy;
    for (const auto& item : archive.items) {
        // Has to come before JoinPath: a file name such as ../x would otherwise reach outside the
        // directory.
        if (!IsPlainName(item.file) || !IsSafeRelativePath(item.installation) || item.name.empty()) {
            WriteRunLog("      Manifest item " + item.name + " refused: file \"" + item.file +
                        "\", installation \"" + item.installation + "\"");
            return false;
        }
        std::string path = JoinPath(directory, item.file);
        if (!PathExists(path)) {
            WriteRunLog("      Manifest item " + item.name + ": " + item.file + " missing from the archive");
            return false;
        }
        // An md5sum by itself is enough only under the legacy scheme. Without a site key legacy is
        // false, so a sha256sum is required.
        if (item.sha256sum.empty() && (!legacy || item.md5sum.empty())) {
            WriteRunLog("      Manifest item " + item.name + " has no " + (legacy ? "md5sum" : "sha256sum"));
            return false;
        }
        if (!item.sha256sum.empty()) {
            WriteRunLog("Checking SHA-256 sum for " + item.file);
            if (!SumMatches(path, DigestKind::Sha256, item.sha256sum)) {
                WriteRunLog("SHA-256 check failed - no match for " + item.sha256sum);
                return false;
            }
        }
        // Not an alternative to the test above: an item carrying both sums must match both.
        if (!item.md5sum.empty()) {
            WriteRunLog("Checking MD5 sum for " + item.file);
            if (!SumMatches(path, DigestKind::Md5, item.md5sum)) {
                WriteRunLog("MD5 check failed - no match for " + item.md5sum);
                return false;
            }
        }
    }
    return true;
}

} // namespace flowupd

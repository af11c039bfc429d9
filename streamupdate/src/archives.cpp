// Fetching an archive: a new body is unpacked into a staging directory, checked there and only then
// renamed into place; a kept copy (304) is checked again, and fetched anew when it fails.
#include <cstdio>

#include "archives.h"
#include "http_fetch.h"
#include "local_files.h"
#include "run_log.h"
#include "signatures.h"

namespace flowupd {

namespace {

// Brings one catalogue archive to a verified directory under dbpath and loads its manifest items
// for the dependency and install steps. FetchArchive settles the path and the ETag,
// DownloadArchive asks the site, and Unpack or VerifyLocalCopy judges what is on disk. The outcome
// travels as one status number: the fetch's own status, or 600 and 700 for local failures, which
// lie outside what FetchArchive accepts.
constexpr long kCheckFailed = 600;
constexpr long kLocalManifestUnreadable = 700;

// A key hash becomes an extra path level: url "U", hash "ab" and filename "r.zip" give
// "U/ab/r.zip", without a hash "U/r.zip".
std::string ArchiveUrl(const Session& session, const UpdateArchive& archive) {
    std::string url = session.url;
    if (!session.keyHash.empty())
        url += "/" + session.keyHash;
    return url + "/" + archive.filename;
}

long Unpack(Session& session, const Bytes& body, UpdateArchive& archive, long status) {
    std::string staging = archive.localPath + ".new";
    DeleteTree(staging);
    if (!CreateDirectoryPath(staging)) {
        WriteRunLog("    Cannot create " + staging);
        return kCheckFailed;
    }
    WriteRunLog("    Unzipping archive " + archive.localPath);
    // VerifyLocalCopy fills archive.items from the staged manifest, which is why the failure
    // branch below clears them.
    bool ok = UnzipToDirectory(body.data(), body.size(), staging, session.maxBytes) &&
              VerifyLocalCopy(session, staging, archive);
    if (ok) {
        // The old copy has to go first: rename does not replace a directory that still has files
        // in it.
        DeleteTree(archive.localPath);
        ok = std::rename(staging.c_str(), archive.localPath.c_str()) == 0;
    }
    if (!ok) {
        DeleteTree(staging);
        archive.items.clear();
        return kCheckFailed;
    }
    return status;
}

long DownloadArchive(Session& session, const std::string& url, UpdateArchive& archive, bool retried = false) {
    Bytes body;
    uint32_t modified = 0;
    // Returned as it stands when FetchUrl fails without setting a status.
    long status = 550;
    if (!FetchUrl(session, url, body, archive.etag, modified, &status))
        return status;
    if (!body.empty()) {
        WriteRunLog("   New version found, modified: " + std::to_string(modified) + " etag: " + archive.etag);
        WriteRunLog("     Downloaded to " + archive.localPath);
        return Unpack(session, body, archive, status);
    }
    if (Detail())
        WriteRunLog("   No change to " + archive.name);
    if (VerifyLocalCopy(session, archive.localPath, archive))
        return status;
    // Allows one refetch only; otherwise empty bodies from the site could keep the recursion
    // going.
    if (retried)
        return kLocalManifestUnreadable;
    // The kept copy no longer passes: it goes, and the archive is fetched without condition.
    WriteRunLog("   Local copy of " + archive.name + " failed its checks - fetching it again");
    DeleteTree(archive.localPath);
    archive.etag.clear();
    return DownloadArchive(session, url, archive, true);
}

} // namespace

bool CheckFile(Session& session, const std::string& file) {
    WriteRunLog("    Validating signature " + file + "...");
    uint32_t code = session.nosig
                        ? kSigOk
                        : VerifyDetachedWithKey(file, session.siteKey ? &*session.siteKey : nullptr, "");
    WriteRunLog(code == kSigOk ? "      ok" : "      fail");
    return code == kSigOk;
}

bool VerifyLocalCopy(Session& session, const std::string& directory, UpdateArchive& archive) {
    std::string manifest = JoinPath(directory, "manifest.ini");
    try {
        // The order matters: the signature is checked before the manifest is parsed, and the item
        // checks need the parsed items.
        return CheckFile(session, manifest + ".sig") && ParseManifest(session, manifest, archive) &&
               CheckManifestItems(session, directory, archive);
    } catch (const MalformedLine& e) {
        // A malformed line counts as a failed copy, so the caller can refetch or give up on this
        // archive alone.
        WriteRunLog(std::string("      ") + e.what());
        archive.items.clear();
        return false;
    }
}

bool FetchArchive(Session& session, UpdateArchive& archive) {
    archive.fetchFailed = true;
    // The filename becomes part of a path that is later deleted as a whole tree, so it is checked
    // before that path is built.
    if (!IsPlainName(archive.filename)) {
        WriteRunLog("  Archive " + archive.name + " refused: filename \"" + archive.filename +
                    "\" is not one plain name");
        archive.localPath.clear();
        return false;
    }
    // No separator is added here, so dbpath must already end with one.
    archive.localPath = session.dbpath + archive.filename;
    if (!PathExists(JoinPath(archive.localPath, "manifest.ini"))) {
        WriteRunLog("  No local manifest " + archive.localPath + " - clearing etag");
        archive.etag.clear();
    }
    if (!PathExists(archive.localPath)) {
        WriteRunLog("  No local archive " + archive.localPath + " - clearing etag");
        archive.etag.clear();
    }
    WriteRunLog("  Checking for latest " + archive.filename);
    long status = DownloadArchive(session, ArchiveUrl(session, archive), archive);
    if ((status >= 200 && status <= 299) || status == 304) {
        archive.fetchFailed = false;
        return true;
    }
    if (Detail())
        WriteRunLog("Deleting " + archive.localPath);
    // A failed fetch drops the kept copy too; the next FetchArchive then finds no directory and
    // clears the ETag.
    DeleteTree(archive.localPath);
    DeleteTree(archive.localPath + ".new");
    archive.localPath.clear();
    archive.items.clear();
    return false;
}

} // namespace flowupd

// What one run holds: the caller's records, the configuration it settled on, the site key, the
// catalogue and the counters.  Lives for one RunUpdate call.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "streamupdate/include/flowupd.h"
#include "site_key.h"
#include "text_lines.h"

namespace flowupd {

struct ManifestItem {
    std::string name;
    std::string file;
    std::string installation;
    std::string version;
    std::string md5sum;
    std::string sha256sum;
    std::vector<std::string> dependencies;
};

struct UpdateArchive {
    std::string etag;
    std::string name;
    std::string notifierText;
    std::string filename;
    std::string localPath;
    int32_t period = 0; // minutes
    std::vector<std::string> engineRanges;
    std::vector<std::string> ruleRanges;
    std::vector<std::string> provides;
    std::vector<ManifestItem> items;
    bool fetchFailed = false; // the latest fetch, unpacking or check of this run failed
};

using Catalogue = std::vector<std::unique_ptr<UpdateArchive>>;
using DownloadList = std::vector<UpdateArchive*>;

inline constexpr uint64_t kDefaultMaxBytes = 512ull << 20;

struct Session {
    const StreamingUpdateSettings* settings = nullptr;
    const StreamingUpdateAppInfo* app = nullptr;
    std::string url, ini, dbpath, key, keyHash, dateFormat, configPath;
    int32_t nosig = 0;
    bool legacySignatures = false;
    uint64_t maxBytes = kDefaultMaxBytes;
    bool ruleSetChanged = false;
    uint32_t timeoutMs = 0;
    uint32_t totalBytes = 0;
    bool internetOpen = false;
    std::string userAgent;
    std::optional<SiteKey> siteKey;
    Catalogue catalogue;
    // Seconds since 1970 (UTC); tests put their own clock here.
    std::function<uint32_t()> now;

    const std::string& Application() const { return app->applicationName; }
};

uint32_t CurrentTime();

} // namespace flowupd

// The streaming-update library's one entry point and the two records its host passes.  Hosts are
// built with the same compiler and string class: the library reads the records in place.
#pragma once
#include <cstdint>
#include <string>

struct StreamingUpdateAppInfo {
    std::string applicationName; // state subkey, user agent, first text of every event
    std::string rulesDirectory;  // install root; second place the key file is looked for
    std::string engineDirectory; // third place the key file is looked for
    std::string engineVersion;
    std::string ruleSetVersion;
    std::string reserved6;
    std::string reserved7;
    std::string keyFileName; // "public.key" when empty
    std::string reserved9;
    unsigned char versionedDirectories = 0; // rules and engine directories get the version appended
    unsigned char flatInstall = 0;          // an item's installation subdirectory is not used
    unsigned char reportSystemState = 0;    // installed items are also reported under the system state key
    unsigned char reserved13 = 0;
};

struct StreamingUpdateSettings {
    void (*notifier1)(const char* text) = nullptr;
    void (*notifier2)(const char* filename) = nullptr; // the CONFIGURATION section's filename
    void (*notifier3)(int32_t period) = nullptr;       // the CONFIGURATION section's period
    uint32_t reserved4 = 0;
    std::string url;        // base URL of the update site
    std::string ini;        // catalogue name on the site and of its copy in dbpath
    std::string dbpath;     // data directory
    std::string dateFormat; // strftime format of the SpamRulesDate stamp
    int32_t nosig = 0;      // non-zero turns the signature checks off (sums and path checks stay)
    uint32_t timeoutMs = 30000;
    int32_t verbosity = 0; // 0 silent, 1 run log on standard output, above 1 also the detail lines
};

// One whole update run; true when everything it tried to install was installed.
extern "C" unsigned char RunUpdate(const StreamingUpdateAppInfo* app, const StreamingUpdateSettings* settings,
                                   const char* name);
using RunUpdateFunction = unsigned char (*)(const StreamingUpdateAppInfo*, const StreamingUpdateSettings*,
                                            const char*);

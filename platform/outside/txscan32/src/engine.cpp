// Loading an engine: the main signature file, the extra files, the checks that make a directory
// usable, and the condition words that tell the caller what was wrong.
#include "engine.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace txscan {
namespace {

// Keeps the order of the signatures, so the index of a pattern is also the index of its signature.
std::vector<std::vector<uint8_t>> Patterns(const std::vector<LoadedSignature>& signatures) {
    std::vector<std::vector<uint8_t>> patterns;
    patterns.reserve(signatures.size());
    for (const LoadedSignature& s : signatures)
        patterns.push_back(s.sig.bytes);
    return patterns;
}

// The size is checked before the content is read, so a file above kMaxSigFileBytes is refused
// without being loaded. An empty file reads as an empty text, and *text keeps its old value when
// the size check or the opening fails.
bool ReadFile(const std::filesystem::path& path, std::string* text) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxSigFileBytes)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return !in.bad();
}

SigFileInfo Describe(const std::string& name, uint16_t type, const SignatureFile& file) {
    SigFileInfo info{name, type, 0, 0, file.datVersion};
    for (const Signature& s : file.signatures)
        ++(s.repairable ? info.repairable : info.other);
    return info;
}

} // namespace

// Counts in years that begin in March, so that a leap day is the last day of its year and the
// month lengths before it are fixed. 2000-03-01 gives era 5 with yoe, doy and doe 0, hence 5 *
// 146097 - 719468 = 11017.
int64_t DaysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    // The subtraction of 399 makes the division round down for negative years: year -1 belongs to
    // era -1, not 0, which keeps yoe within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The matcher is built from m_signatures, not from the parameter, which has been moved from by
// then. This relies on m_signatures being declared before m_matcher in the class, since members
// are initialised in the order of declaration.
Engine::Engine(std::vector<LoadedSignature> signatures, std::vector<SigFileInfo> files, uint32_t datVersion,
               std::vector<std::string> extensions, std::unique_ptr<ClamEngine> decomposer,
               UnpackLimits limits, uint32_t slowMs)
    : m_signatures(std::move(signatures)), m_files(std::move(files)), m_datVersion(datVersion),
      m_extensions(std::move(extensions)), m_matcher(Patterns(m_signatures)),
      m_decomposer(std::move(decomposer)), m_limits(limits), m_slowMs(slowMs) {}

// A value that is malformed or too large gives the default and is not clamped: "3600001" yields
// 90000. "0" is accepted and means no wait.
uint32_t SlowMsFrom(const char* value) {
    // Seven digits are enough for kMaxSlowMs and keep the sum below 10,000,000, so the
    // multiplication below cannot overflow.
    if (value == nullptr || *value == 0 || std::strlen(value) > 7)
        return kDefaultSlowMs;
    uint32_t ms = 0;
    for (const char* p = value; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return kDefaultSlowMs;
        ms = ms * 10 + static_cast<uint32_t>(*p - '0');
    }
    return ms <= kMaxSlowMs ? ms : kDefaultSlowMs;
}

// The result's engine is set only at the very end, so each early return leaves it null. condition1
// speaks of the main file, the total size and the decomposer, condition2 of the extra files and of
// outside databases left out. A condition of age or version alone does not stop the load.
LoadResult LoadEngine(const std::string& directory, int64_t today, const EngineSettings& settings) {
    LoadResult result;
    std::filesystem::path dir(directory);
    std::string text;
    SignatureFile main;
    if (!ReadFile(dir / kMainFileName, &text)) {
        result.condition1 = ENGINE_COND_FAILED;
        result.error = std::string(kMainFileName) + ": missing or unreadable";
        return result;
    }
    if (!ParseSignatureFile(text, true, &main, &result.error)) {
        result.condition1 = ENGINE_COND_FAILED;
        result.error = std::string(kMainFileName) + ": " + result.error;
        return result;
    }
    // A main file with year 0 skips the age check and stays ENGINE_COND_OK. Otherwise 30 days is
    // still OK, 31 to 90 warns and 91 is old; a date in the future gives a negative age and counts
    // as OK.
    if (main.year != 0) {
        int64_t age = today - DaysFromCivil(main.year, main.month, main.day);
        result.condition1 = age > 90 ? ENGINE_COND_OLD : age > 30 ? ENGINE_COND_WARN : ENGINE_COND_OK;
    }

    std::vector<LoadedSignature> signatures;
    std::vector<SigFileInfo> files{Describe(kMainFileName, ENGINE_SIGFILE_MAIN, main)};
    std::set<std::string> names;
    size_t totalBytes = 0;
    for (Signature& s : main.signatures) {
        // The name and the size must be taken before the signature is moved away two lines below.
        names.insert(s.name);
        totalBytes += s.bytes.size();
        signatures.push_back({std::move(s), ENGINE_SIGFILE_MAIN});
    }

    std::vector<std::string> extraNames;
    std::error_code ec;
    // With the error code given, a directory that cannot be opened yields no entries here instead
    // of an exception. The comparison of prefix and suffix is case-sensitive.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.rfind(kExtraPrefix, 0) == 0 && name.substr(name.size() - 4) == ".dat")
            extraNames.push_back(name);
    }
    // The directory iterator promises no order; sorting makes it predictable which files are kept,
    // which error is met first and how the signatures are numbered.
    std::sort(extraNames.begin(), extraNames.end());
    // The files last in name order are dropped. The limit leaves one of the ENGINE_SIGFILE_RECORDS
    // records for the main file.
    if (extraNames.size() > static_cast<size_t>(kMaxExtraFiles)) {
        extraNames.resize(kMaxExtraFiles);
        result.condition2 = ENGINE_COND_WARN;
    }
    for (const std::string& name : extraNames) {
        SignatureFile extra;
        std::string error;
        if (!ReadFile(dir / name, &text) || !ParseSignatureFile(text, false, &extra, &error)) {
            result.condition2 = ENGINE_COND_FAILED;
            result.error = name + ": " + (error.empty() ? "unreadable" : error);
            return result;
        }
        // An extra file made for another version of the main file is skipped, not fatal: it gets
        // no entry in `files` and its names are not recorded. std::max keeps a condition set
        // earlier from being lowered.
        if (extra.datVersion != main.datVersion) {
            result.condition2 = std::max<uint16_t>(result.condition2, ENGINE_COND_OLD);
            continue;
        }
        // This pass runs before the file's own names are added, so it compares with the main file
        // and the extra files accepted earlier. One name already known fails the whole load, not
        // just this file.
        for (const Signature& s : extra.signatures)
            if (names.count(s.name) != 0) {
                result.condition2 = ENGINE_COND_FAILED;
                result.error = name + ": signature " + s.name + " is known already";
                return result;
            }
        files.push_back(Describe(name, ENGINE_SIGFILE_EXTRA, extra));
        for (Signature& s : extra.signatures) {
            names.insert(s.name);
            totalBytes += s.bytes.size();
            signatures.push_back({std::move(s), ENGINE_SIGFILE_EXTRA});
        }
    }
    // Checked before the Engine is constructed, because its constructor builds the automaton whose
    // size this limit bounds. Exactly 32768 bytes still pass.
    if (totalBytes > kMaxTotalSignatureBytes) {
        result.condition1 = ENGINE_COND_FAILED;
        result.error = "too many signature bytes";
        return result;
    }
    std::unique_ptr<ClamEngine> decomposer;
    if (settings.decompose) {
        std::vector<std::string> dirs{directory};
        if (!settings.databaseDir.empty())
            dirs.push_back(settings.databaseDir);
        // A null decomposer fails the load, whereas databases that were merely left out appear as
        // warnings and raise condition2 below.
        decomposer =
            ClamEngine::Create(settings.limits, dirs, &result.databases, &result.warnings, &result.error);
        if (!decomposer) {
            result.condition1 = ENGINE_COND_FAILED;
            return result;
        }
        if (!result.warnings.empty())
            result.condition2 = std::max<uint16_t>(result.condition2, ENGINE_COND_WARN);
    }
    // The version and the extension list come from the main file alone; extensions in an extra
    // file are not used.
    result.engine = std::make_shared<Engine>(std::move(signatures), std::move(files), main.datVersion,
                                             std::move(main.extensions), std::move(decomposer),
                                             settings.limits, settings.slowMs);
    return result;
}

} // namespace txscan

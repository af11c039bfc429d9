// One initialised engine: the signatures of its signature files, the search automaton over them,
// its versions and extension list.  Immutable once loaded, so scans may share it across threads.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "clamengine.h"
#include "matcher.h"
#include "params.h"
#include "sigfile.h"
#include "txscan32.h"

namespace txscan {

inline constexpr uint16_t kEngineMajor = 4;
inline constexpr uint16_t kEngineMinor = 3;
inline constexpr const char kEngineVersionText[] = "4.3.27";
inline constexpr const char kMainFileName[] = "txscan32.dat";
// Extra files: "txextra*.dat" in the engine directory, in name order, at most kMaxExtraFiles.
inline constexpr const char kExtraPrefix[] = "txextra";
inline constexpr int kMaxExtraFiles = ENGINE_SIGFILE_RECORDS - 1;
inline constexpr size_t kMaxTotalSignatureBytes = 32 * 1024; // bounds the automaton (8 MiB at most)

// How long an object with a slow signature holds its scan up, asking every 100 ms whether to stop.
inline constexpr uint32_t kDefaultSlowMs = 90000;
inline constexpr uint32_t kMaxSlowMs = 3600000;
// The environment variable that shortens (or lengthens) that wait for tests, in milliseconds.
inline constexpr const char kSlowMsVariable[] = "TALVEX_TXSCAN_SLOW_MS";

// The wait of a slow object: the variable's value when it is a number of milliseconds up to
// kMaxSlowMs, else kDefaultSlowMs.
uint32_t SlowMsFrom(const char* value);

struct LoadedSignature {
    Signature sig;
    uint16_t fileType = ENGINE_SIGFILE_MAIN;
};

struct SigFileInfo {
    std::string name;
    uint16_t type = 0;
    uint16_t repairable = 0;
    uint16_t other = 0;
    uint32_t datVersion = 0;
};

class Engine {
  public:
    Engine(std::vector<LoadedSignature> signatures, std::vector<SigFileInfo> files, uint32_t datVersion,
           std::vector<std::string> extensions, std::unique_ptr<ClamEngine> decomposer = nullptr,
           UnpackLimits limits = {}, uint32_t slowMs = kDefaultSlowMs);

    const std::vector<LoadedSignature>& Signatures() const { return m_signatures; }
    const std::vector<SigFileInfo>& Files() const { return m_files; }
    uint32_t DatVersion() const { return m_datVersion; }
    const std::vector<std::string>& Extensions() const { return m_extensions; }
    const Matcher& Automaton() const { return m_matcher; }
    // Null when the engine unpacks zip archives only.
    const ClamEngine* Decomposer() const { return m_decomposer.get(); }
    const UnpackLimits& Limits() const { return m_limits; }
    uint32_t SlowMs() const { return m_slowMs; }

  private:
    std::vector<LoadedSignature> m_signatures;
    std::vector<SigFileInfo> m_files;
    uint32_t m_datVersion;
    std::vector<std::string> m_extensions;
    Matcher m_matcher;
    std::unique_ptr<ClamEngine> m_decomposer;
    UnpackLimits m_limits;
    uint32_t m_slowMs;
};

struct LoadResult {
    std::shared_ptr<const Engine> engine; // null on failure
    uint16_t condition1 = ENGINE_COND_OK;
    uint16_t condition2 = ENGINE_COND_OK;
    std::string error;
    std::vector<std::string> databases; // outside databases loaded
    std::vector<std::string> warnings;  // outside databases left out, with the reason
};

struct EngineSettings {
    UnpackLimits limits;
    uint32_t slowMs = kDefaultSlowMs;
    std::string databaseDir; // another directory of outside databases (empty: the engine directory only)
    bool decompose = true;   // false: zip archives only, by our own walker
};

// Loads the signature files of the engine directory, and the outside databases of it and of the
// settings' directory; `today` is days since 1970-01-01.
LoadResult LoadEngine(const std::string& directory, int64_t today, const EngineSettings& settings = {});

// Days since 1970-01-01 of a civil date.
int64_t DaysFromCivil(int year, int month, int day);

} // namespace txscan

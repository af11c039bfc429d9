// The parameter list of an engine call, checked and read into one record.
#pragma once
#include <cstdint>
#include <string>
#include "txscan32.h"

namespace txscan {

// How far the engine unpacks one object; what lies beyond is reported as not scanned.
struct UnpackLimits {
    uint32_t maxDepth = 16;
    uint64_t maxBytes = uint64_t{256} << 20;
    uint32_t maxMembers = 10000;
    uint32_t maxSeconds = 120;
    uint64_t maxMemberBytes = uint64_t{64} << 20;
    uint32_t maxRatio = 250;
    uint32_t maxMemberSeconds = 30;
};

// The ratio of a member is judged once this much has come out of it: small members that pack well
// are no bombs.
inline constexpr uint64_t kRatioFloor = uint64_t{8} << 20;

struct CallOptions {
    AV_CALLBACK callback = nullptr;
    uintptr_t userValue = 0;
    uintptr_t ioObject = 0;
    bool hasEngineDir = false;
    std::string engineDir;
    bool hasDatabaseDir = false;
    std::string databaseDir;
    UnpackLimits limits;
    EngineLanguageRecord* language = nullptr;
    bool listSignatures = false;
    uint32_t signatureType = 0; // 0: all files
    bool repair = false;
    bool fileHeuristics = false;
    bool archives = false;
    bool deleteMacros = false;
    bool suspicious = false;
    bool noJokes = false;
};

inline constexpr uint16_t kMaxParamEntries = 64;
inline constexpr uint32_t kMaxEngineDirBytes = 4096;

// AVERR_OK, or AVERR_PARAMETER for a malformed list (then *badIndex is the entry, or -1 for the header).
uint16_t ReadParameters(const AV_PARAMETERS* list, CallOptions* options, int* badIndex);

} // namespace txscan

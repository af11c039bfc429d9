// The notes.ini settings the suite reads, declared once in CVH_UT_Settings.def: their names, types,
// defaults, ranges and meanings.  Knows no runtime, so build tools can read it too.
#pragma once
#include <cstddef>

enum class TxSetting {
#define TX_SETTING(id, name, type, def, range, meaning) id,
#include "base/diag/CVH_UT_Settings.def"
#undef TX_SETTING
};

struct TxSettingInfo {
    const char* pszName;
    const char* pszType;
    const char* pszDefault;
    const char* pszRange;
    const char* pszMeaning;
};

inline constexpr TxSettingInfo kTxSettings[] = {
#define TX_SETTING(id, name, type, def, range, meaning) {name, #type, def, range, meaning},
#include "base/diag/CVH_UT_Settings.def"
#undef TX_SETTING
};

inline constexpr std::size_t kTxSettingCount = sizeof kTxSettings / sizeof kTxSettings[0];

constexpr const TxSettingInfo& TxSettingDef(TxSetting setting) {
    return kTxSettings[static_cast<std::size_t>(setting)];
}

// The notes.ini name of a setting.
constexpr const char* TxSettingName(TxSetting setting) {
    return TxSettingDef(setting).pszName;
}

// The process environment variables, declared once in CVH_UT_Environment.def.
enum class TxEnvironment {
#define TX_ENVIRONMENT(id, name, type, def, range, meaning) id,
#include "base/diag/CVH_UT_Environment.def"
#undef TX_ENVIRONMENT
};

inline constexpr TxSettingInfo kTxEnvironment[] = {
#define TX_ENVIRONMENT(id, name, type, def, range, meaning) {name, #type, def, range, meaning},
#include "base/diag/CVH_UT_Environment.def"
#undef TX_ENVIRONMENT
};

inline constexpr std::size_t kTxEnvironmentCount = sizeof kTxEnvironment / sizeof kTxEnvironment[0];

// The name of an environment variable, for getenv.  Evaluated in the compile only: a library that
// referred to the table at run time would hold it as a unique symbol and could no longer be unloaded.
consteval const char* TxEnvironmentName(TxEnvironment variable) {
    return kTxEnvironment[static_cast<std::size_t>(variable)].pszName;
}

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

// The rule file's name and its section and key names, strings 260 to 285 of the rule wizard's
// string table, so that a translated wizard renames them for every reader.
#pragma once
#include <array>
#include <string>
#include "winrt/libloader.h"

namespace obrules {

enum RuleKey : unsigned {
    kEventPrefix = 260,
    kDisplayName = 261,
    kPriority = 262,
    kReactionMode = 265,
    kActions = 272,
    kFingerPrint = 275,
    kActionList = 276,
    kEventsSection = 277,
    kEventCount = 278,
    kGenerateReport = 279,
    kFileName = 280,
    kTriggerList = 281,
    kTriggers = 282,
    kNotify = 283,
    kNotifyList = 284,
    kEnabled = 285,
};

class RuleKeys {
  public:
    // The names of the module's string table (ids 260 to 285, at most 255 characters each); a
    // missing string stays empty.  False when the module has none of them.
    bool Load(HMODULE module);
    const std::u16string& operator[](RuleKey key) const { return m_names[key - kFirst]; }

  private:
    static constexpr unsigned kFirst = 260, kLast = 285;
    std::array<std::u16string, kLast - kFirst + 1> m_names;
};

// The rule wizard's program file in this program's directory, loaded for its resources only; null
// when it is not there.
HMODULE LoadRuleWizardResources();

} // namespace obrules

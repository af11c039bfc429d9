// setup.ini through the wide INI model: [Setup] values, [UIStrings] texts and [Properties].
#pragma once
#include "settingsxfer/Source/CIniFile.h"

#include <string>
#include <utility>
#include <vector>

namespace launcher {

class LauncherIni {
  public:
    bool Load(const std::u16string& path) { return ini_.Load(path); }
    // A missing or empty value takes the default; names compare exactly.
    std::u16string Setup(const std::u16string& key, const std::u16string& def) const {
        return Value(u"Setup", key, def);
    }
    std::u16string UiString(const std::u16string& key, const std::u16string& def) const {
        return Value(u"UIStrings", key, def);
    }
    // The [Properties] key entries in file order.
    std::vector<std::pair<std::u16string, std::u16string>> Properties() const;

  private:
    std::u16string Value(const std::u16string& section, const std::u16string& key,
                         const std::u16string& def) const {
        std::u16string value = ini_.GetValue(section, key);
        return value.empty() ? def : value;
    }
    CIniFileW ini_;
};

} // namespace launcher

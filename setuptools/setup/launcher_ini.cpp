/*
 * Collects the [Properties] pairs by walking the parsed entries directly rather than looking up
 * names, so empty values are passed on too.
 */
#include "launcher_ini.h"

namespace launcher {

std::vector<std::pair<std::u16string, std::u16string>> LauncherIni::Properties() const {
    std::vector<std::pair<std::u16string, std::u16string>> properties;
    for (const CIniEntryW* e = ini_.First(); e != nullptr; e = e->next)
        if (e->kind == IniEntryKind::Key && e->section == u"Properties")
            properties.emplace_back(e->key, e->GetValueText());
    return properties;
}

} // namespace launcher

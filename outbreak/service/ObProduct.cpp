/*
 * Builds one served product: finds its directory from the ini path, loads the plug-in library,
 * then turns the rules that ObReadProductRules lets through into ObRule objects and keeps the
 * usable ones.
 */
#include "outbreak/service/ObProduct.h"
#include "outbreak/rules/ObRuleFile.h"

bool ObProduct::Load(const ObProductLocation& location, HMODULE keys, WORD language, const ObRuleHost& host) {
    std::optional<std::u16string> directory = ProductDirectory(location.iniPath);
    if (!directory) {
        host.log(994, true, {location.iniPath});
        return false;
    }
    m_directory = *directory;
    if (!m_plugin.Load(location.pluginPath)) {
        host.log(979, true, {m_directory});
        return true;
    }
    // Disabled rules count here too, so a file holding nothing else still gives a loaded product,
    // while an empty one fails it.
    if (RulesToBuild(obrules::LoadRuleCount(m_directory, keys)) == 0)
        return false;
    for (ObRuleToBuild& read : ObReadProductRules(m_directory, keys, host.log)) {
        auto rule = std::make_unique<ObRule>(*read.rule, m_directory, language, host);
        if (rule->Usable())
            m_rules.push_back(std::move(rule));
        else
            host.log(995, true, {rule->DisplayName(), rule->FingerPrint()});
    }
    return true;
}

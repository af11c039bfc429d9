/*
 * Reads the rules of a product directory and sorts out those the service can run. It works in two
 * passes, because whether a stamp is shared can be told only once the stamps and enabled flags of
 * the whole file are known.
 */
#include "outbreak/service/ObProductRules.h"
#include "outbreak/rules/ObRuleFile.h"
#include "outbreak/service/ObCatalogue.h"

std::vector<ObRuleToBuild> ObReadProductRules(const std::u16string& directory, HMODULE keys,
                                              const ObLogFn& log) {
    int count = RulesToBuild(obrules::LoadRuleCount(directory, keys));
    std::vector<ObRuleToBuild> read;
    std::vector<std::u16string> stamps;
    std::vector<bool> enabled;
    for (int n = 0; n < count; ++n) {
        auto rule = std::make_unique<obrules::RuleItem>();
        obrules::LoadRule(*rule, n, directory, keys);
        stamps.push_back(rule->fingerPrint);
        enabled.push_back(rule->enabled != 0);
        read.push_back({n, std::move(rule)});
    }
    std::vector<bool> conflicts = StampConflicts(stamps, enabled);
    std::vector<ObRuleToBuild> usable;
    // enabled and conflicts are indexed like read. The disabled test comes first, so a disabled
    // rule gets message 1021 and not 995 as well.
    for (size_t i = 0; i < read.size(); ++i) {
        const obrules::RuleItem& rule = *read[i].rule;
        if (!enabled[i])
            log(1021, true, {rule.displayName});
        else if (conflicts[i])
            // Such rules would drive each other's events and overwrite each other's state files.
            log(995, true, {rule.displayName, rule.fingerPrint});
        else
            usable.push_back(std::move(read[i]));
    }
    return usable;
}

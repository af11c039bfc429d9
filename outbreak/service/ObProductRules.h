// The rules of a product directory as the service takes them: every rule of its rule file (at most
// 255), the disabled ones and those whose stamp is empty or shared left out with their message.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "outbreak/rules/ObRuleItem.h"

// Message id, error level, inserted texts.
using ObLogFn = std::function<void(int id, bool error, const std::vector<std::u16string>& inserts)>;

// The rules to build, in file order, with their section numbers.
struct ObRuleToBuild {
    int section;
    std::unique_ptr<obrules::RuleItem> rule;
};

std::vector<ObRuleToBuild> ObReadProductRules(const std::u16string& directory, HMODULE keys,
                                              const ObLogFn& log);

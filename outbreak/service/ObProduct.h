// A served product: its plug-in library held loaded, its directory and its usable rules.  Deleting
// it deletes the rules first (they save their state), then frees the library.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "outbreak/ObBinding.h"
#include "outbreak/service/ObCatalogue.h"
#include "outbreak/service/ObRule.h"

class ObProduct {
  public:
    // False when the product fails: no directory in its ini path, or no rule in its rule file.  A
    // library that does not load leaves a loaded product without rules.
    bool Load(const ObProductLocation& location, HMODULE keys, WORD language, const ObRuleHost& host);
    ~ObProduct() { m_rules.clear(); }

    std::vector<std::unique_ptr<ObRule>>& Rules() { return m_rules; }

  private:
    // Declared first so that it is freed after the rules.
    ObLibrary m_plugin;
    std::u16string m_directory;
    std::vector<std::unique_ptr<ObRule>> m_rules;
};

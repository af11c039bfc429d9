// The plug-in catalogue: the products that Outbreak.ini names, each product's plug-in library and
// the triggers, actions and notifications it offers, named in the user's language.  It also holds
// the token pairs of rule texts and the counter of default rule names.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "outbreak/rules/ObRuleItem.h"
#include "outbreak/rulewizard/RwTokens.h"

namespace rulewiz {

constexpr size_t kMaxProducts = 256;

struct ObPluginEntry : obrules::RuleItem {
    std::u16string pluginName, pluginPath;
};

class ObCatalog {
  public:
    explicit ObCatalog(RwTexts& texts) : m_texts(texts) {}

    // The plug-in language prefix from the user's interface language, replaced by the locale
    // values of the registry ("KVGLocale" last); `programName` is this program's file name.
    void SetLanguage(const std::u16string& programName);
    void SetLanguageId(unsigned languageId);
    const std::u16string& LanguagePrefix() const { return m_prefix; }

    // Outbreak.ini of the Windows directory: 1 when at least one product was taken, 0 after a message.
    int Open();
    // <Windows directory>\Outbreak.ini; empty when the directory is not known.
    static std::u16string CataloguePath();
    int Load(const std::u16string& cataloguePath);

    // Leaves in `prefix` the language under which <prefix><key><i> exists, falling back to the
    // primary language, its default sublanguage and "0409"; unchanged when none exists.
    static void ReadLocalizedName(std::u16string& prefix, const std::u16string& key,
                                  const std::u16string& section, const std::u16string& file, int i);

    size_t EntryCount() const { return m_entries.size(); }
    const ObPluginEntry& Entry(size_t k) const { return *m_entries.at(k); }

    RwTokens& Tokens() { return m_tokens; }
    const RwTokens& Tokens() const { return m_tokens; }
    std::u16string ExtractTokens(const std::u16string& text) const { return m_tokens.Extract(text); }
    std::u16string MergeTokens(const std::u16string& wizardText, const std::u16string& data) const {
        return m_tokens.Merge(wizardText, data);
    }
    std::u16string StripTokens(const std::u16string& text, bool dropOfficeHours) const {
        return m_tokens.Strip(text, dropOfficeHours);
    }
    // The main list's short description or the final page's summary, office hours left out.
    std::u16string DescribeRule(const obrules::RuleItem& rule, bool summary) const;

    int& NameCounter() { return m_nameCounter; }
    RwTexts& Texts() { return m_texts; }

  private:
    bool TakeProduct(const std::u16string& productFile);

    RwTexts& m_texts;
    RwTokens m_tokens;
    std::vector<std::unique_ptr<ObPluginEntry>> m_entries;
    std::u16string m_prefix = u"0409";
    int m_nameCounter = 0;
};

} // namespace rulewiz

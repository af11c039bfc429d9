/*
 * Connects a rule and the rule count to the file in a directory. Each load or save builds a Keys
 * object, stops with false or 0 when it holds no names, and otherwise derives the path from those
 * same names before touching the file. Nothing is cached between calls, so a null module loads and
 * frees the wizard each time.
 */
#include "outbreak/rules/ObRuleFile.h"
#include "outbreak/rules/ObRecordText.h"
#include "winrt/profile.h"

namespace obrules {
namespace {

// The key names of the given module, or of the wizard loaded for this call.
class Keys {
  public:
    // m_loaded stays null when the caller supplies a module, so the destructor frees only a handle
    // this object obtained itself.
    explicit Keys(HMODULE module) : m_loaded(module == nullptr ? LoadRuleWizardResources() : nullptr) {
        m_ok = m_keys.Load(module != nullptr ? module : m_loaded);
    }
    ~Keys() {
        if (m_loaded != nullptr)
            FreeLibrary(m_loaded);
    }
    // A copy would free the same handle twice.
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;
    bool Ok() const { return m_ok; }
    const RuleKeys& Get() const { return m_keys; }

  private:
    HMODULE m_loaded;
    RuleKeys m_keys;
    bool m_ok = false;
};

} // namespace

std::u16string RuleFilePath(const std::u16string& directory, const RuleKeys& keys) {
    if (keys[kFileName].empty())
        return {};
    bool ends = !directory.empty() && (directory.back() == u'\\' || directory.back() == u'/');
    return directory + (ends ? u"" : u"\\") + keys[kFileName];
}

bool LoadRule(RuleItem& rule, int n, const std::u16string& directory, HMODULE module) {
    Keys keys(module);
    if (!keys.Ok())
        return false;
    // A section that is absent still counts as success; only missing key names make the load fail.
    rule.Read(n, RuleFilePath(directory, keys.Get()), keys.Get());
    return true;
}

bool SaveRule(const RuleItem& rule, int n, const std::u16string& directory, HMODULE module) {
    Keys keys(module);
    return keys.Ok() && rule.Write(n, RuleFilePath(directory, keys.Get()), keys.Get());
}

int LoadRuleCount(const std::u16string& directory, HMODULE module) {
    Keys keys(module);
    if (!keys.Ok())
        return 0;
    const RuleKeys& k = keys.Get();
    return static_cast<int>(GetPrivateProfileIntW(k[kEventsSection].c_str(), k[kEventCount].c_str(), 0,
                                                  RuleFilePath(directory, k).c_str()));
}

bool SaveRuleCount(const std::u16string& directory, int count, HMODULE module) {
    Keys keys(module);
    if (!keys.Ok())
        return false;
    const RuleKeys& k = keys.Get();
    return WritePrivateProfileStringW(k[kEventsSection].c_str(), k[kEventCount].c_str(),
                                      Decimal(count).c_str(), RuleFilePath(directory, k).c_str()) != 0;
}

} // namespace obrules

// The anti-spam Rule documents of the anti-spam configuration database: one document per engine rule
// and server, rebuilt from the engine's rule set while the rules an administrator disabled stay disabled.
#pragma once
#include <vector>
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_ScanSpam;

#define VH_RULE_FORM "Rule"
#define VH_RULE_TEMP_FORM "KVGTemp"
#define VH_RU_ENABLED "RU_Enabled"
#define VH_RU_RULENAME "RU_RuleName"
#define VH_RU_LONGDESCRIPTION "RU_RuleLongDescription"
#define VH_RU_APPLYTO "RU_ApplyTo"
#define VH_RU_RULE "RU_Rule"
#define VH_RU_SCORE "RU_Score"
#define VH_RU_APPLIESTOSERVER "RU_AppliesToServer"
#define VH_RU_VERSION "RU_Version"

// One rule of the engine's rule set, as its six lines give it.
struct CVH_UT_SpamRule {
    CVH_UT_String strName;
    CVH_UT_String strDescription;
    CVH_UT_String strApplyTo;
    double dScore = 0.0;
    CVH_UT_String strRule;
    CVH_UT_String strVersion;
};

class CVH_UT_SpamRuleDocs {
  public:
    // The complete rules of the binding's rules text, read from its cursor (the start after LoadRulesText).
    static std::vector<CVH_UT_SpamRule> ReadRules(CVH_UT_ScanSpam& rBinding);

    explicit CVH_UT_SpamRuleDocs(std::vector<CVH_UT_SpamRule> rules) : m_Rules(std::move(rules)) {}

    // Replaces the server's Rule documents by one enabled document per rule.
    STATUS UpdateRuleDocs(DBHANDLE hDb, const CVH_UT_String& strServer);
    // Replaces the Rule documents of the server of the ID in use, keeping its disabled rules disabled.
    STATUS SyncRuleDocs(DBHANDLE hDb);
    STATUS SyncRuleDocs(DBHANDLE hDb, const CVH_UT_String& strServer);

    // The pieces, for the tests.
    // A selection of the server's documents of the form; bDisabledOnly adds RU_Enabled = "0".
    static CVH_UT_String BuildFormula(const char* pszForm, const CVH_UT_String& strServer,
                                      BOOL bDisabledOnly);
    static STATUS WriteRuleDoc(DBHANDLE hDb, BOOL bRuleForm, BOOL bEnabled, const CVH_UT_String& strServer,
                               const CVH_UT_SpamRule& rule);
    static STATUS FindDisabledRules(DBHANDLE hDb, const CVH_UT_String& strServer,
                                    std::vector<CVH_UT_String>& rDisabled);
    // Rule form TRUE deletes the server's Rule documents; FALSE turns its KVGTemp documents into Rule ones.
    static STATUS SweepRuleDocs(BOOL bRuleForm, DBHANDLE hDb, const CVH_UT_String& strServer);
    static BOOL IsRuleInList(const CVH_UT_String& strName, const std::vector<CVH_UT_String>& rList);

  private:
    // Writes the rules as KVGTemp documents and swaps them in; nothing old goes before all new are written.
    STATUS ReplaceRuleDocs(DBHANDLE hDb, const CVH_UT_String& strServer,
                           const std::vector<CVH_UT_String>& rDisabled);

    std::vector<CVH_UT_SpamRule> m_Rules;
};

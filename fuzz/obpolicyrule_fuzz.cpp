// Console outbreak rule texts: any text is read into a rule and checked without a crash.
#include <string>
#include "consoleplugins/outbreakstv/ObPolicyRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    obrules::RuleItem rule;
    if (ObParsePolicyRule(ObJoinChunks({"\"" + text + "\""}), rule))
        ObIsRuleInstallable(rule, ObModules{{u"C:\\t.dll"}, {u"C:\\a.dll"}, {u"C:\\n.dll"}});
    return 0;
}

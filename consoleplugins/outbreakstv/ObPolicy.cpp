// Writing a console outbreak policy as the rule file.
#include "consoleplugins/outbreakstv/ObPolicy.h"

#include "outbreak/rules/ObRecordText.h"
#include "outbreak/rules/ObRuleFile.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/profile.h"
#include "winrt/synchapi.h"

#include <cstring>
#include <vector>

namespace {

// Fetches a policy value by value through the host's callback and turns it into a rule file.
// Numbers and texts come through this wrapper, RuleText puts one rule's chunks together, and
// ObEnforcePolicy parses, filters and writes the rules in turn. The new file takes the old one's
// place only after every write has succeeded, and the reload event is set last.
class PolicyValues {
  public:
    PolicyValues(const char* id, GetPolicyValueCallback callback) : id_(id), callback_(callback) {}
    // Clears the value before asking, so a number the host does not deliver and does not write
    // reads as 0. ObEnforcePolicy relies on this when it ignores the result for EventCount.
    bool Number(const std::string& section, const char* name, int32_t* value) {
        DWORD size = sizeof(*value);
        *value = 0;
        return callback_(id_, section.c_str(), name, value, 1, &size) != 0;
    }
    // At most room - 1 bytes; empty when not delivered.
    std::string Text(const std::string& section, const std::string& name, size_t room) {
        // A text needs at least one byte besides its terminating zero.
        if (room < 2)
            return {};
        std::vector<char> buffer(room, 0);
        DWORD size = static_cast<DWORD>(room);
        if (!callback_(id_, section.c_str(), name.c_str(), buffer.data(), 0, &size))
            return {};
        // Ends the text even when the callback filled the whole buffer; the conversion below stops
        // at the first zero.
        buffer.back() = 0;
        return buffer.data();
    }

  private:
    const char* id_;
    GetPolicyValueCallback callback_;
};

std::string RuleText(PolicyValues& policy, int index) {
    const std::string section = "IniEventSection" + std::to_string(index);
    int32_t chunks = 0;
    if (!policy.Number(section, "KeyCount", &chunks) || chunks <= 0)
        return {}; // no chunk: no rule, never the text of the rule before
    std::vector<std::string> parts;
    size_t used = 0;
    // The limit on used also keeps the room passed to Text at 2 or more.
    for (int32_t j = 0; j < chunks && used < kObRuleRoom - 1; ++j) {
        std::string chunk = policy.Text(section, "IniEventKey" + std::to_string(j), kObRuleRoom - used);
        // Counts what ObJoinChunks will keep, without the first and last character: a chunk of 102
        // bytes uses up 100.
        used += chunk.size() >= 2 ? chunk.size() - 2 : 0;
        parts.push_back(chunk);
    }
    return ObJoinChunks(parts);
}

} // namespace

BOOL ObEnforcePolicy(const char* softwareId, GetPolicyValueCallback callback, const ObModules& modules,
                     const std::u16string& directory, HMODULE keysModule) {
    if (!softwareId || !callback)
        return FALSE;
    obrules::RuleKeys keys;
    // Loaded before any file is touched, since both the file's path and its entries depend on the
    // key names.
    if (!keys.Load(keysModule))
        return FALSE;
    const std::u16string file = obrules::RuleFilePath(directory, keys);
    const std::u16string temporary = file + u".new";
    // Profile writes add to a file that exists, so entries left by an interrupted run would
    // otherwise end up among the new ones.
    DeleteFileW(temporary.c_str());
    PolicyValues policy(softwareId, callback);
    int32_t count = 0;
    policy.Number("IniEventSection", "EventCount", &count);
    int written = 0;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        obrules::RuleItem rule;
        // A rule that cannot be parsed or installed is passed over and does not fail the policy.
        if (!ObParsePolicyRule(RuleText(policy, i), rule) || !ObIsRuleInstallable(rule, modules))
            continue;
        // Rules are numbered by what has been written, not by their place in the policy: if rule 1
        // of 0, 1 and 2 is skipped, rule 2 is written as 1 and the numbers have no gap.
        ok = rule.Write(written, temporary, keys);
        written += ok ? 1 : 0;
    }
    // Stores the number of rules written, not the policy's count. With no installable rule it
    // stores 0, and that file still replaces the old one.
    ok = ok &&
         WritePrivateProfileStringW(keys[obrules::kEventsSection].c_str(), keys[obrules::kEventCount].c_str(),
                                    obrules::Decimal(written).c_str(), temporary.c_str()) != 0;
    ok = ok && MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok) {
        // The rule file in use has not been touched at this point, so the earlier rules stay in
        // force.
        DeleteFileW(temporary.c_str());
        return FALSE;
    }
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kObReloadEvent);
    // No such event means nobody is there to be told; the file is in place and the call still
    // succeeds.
    if (event) {
        SetEvent(event);
        CloseHandle(event);
    }
    return TRUE;
}

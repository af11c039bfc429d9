// The recipient kind table and recipient texts.
#include "consoleplugins/alvplugin/AlvKinds.h"

namespace {

// Builds the table that describes the recipient kinds, and writes and reads the key:"value" texts
// in which recipients are stored. Three small builders make the key lists that several kinds
// share; AlvKinds holds the finished table and AlvFindKind searches it. What AlvStartText and
// AlvAppendPair put together, AlvTextKind and AlvTextValue take apart. The order of keys in a list
// matters, because policy reading treats the first and the last key specially.
std::vector<AlvKey> ComputerKeys(const char* defaultComputer) {
    return {{"Computer", defaultComputer, "Recipient", nullptr}, {"Priority Level", "1", nullptr, nullptr}};
}

// Enable has to come first, since policy reading takes the on/off switch from the first key. The
// setting is kept outside the recipient text; null leaves that key out, as for SNMP.
std::vector<AlvKey> SwitchKeys(const char* setting) {
    std::vector<AlvKey> keys = {{"Enable", "1", nullptr, nullptr}};
    if (setting)
        keys.push_back({setting, kAlvNull, nullptr, setting});
    keys.push_back({"Priority Level", "1", nullptr, nullptr});
    return keys;
}

// Each name serves both as property and as settings value, so nothing of these kinds goes into a
// recipient text.
std::vector<AlvKey> SettingsKeys(std::vector<std::pair<const char*, const char*>> keys) {
    std::vector<AlvKey> out;
    for (const auto& [name, value] : keys)
        out.push_back({name, value, nullptr, name});
    return out;
}

} // namespace

const std::vector<AlvKind>& AlvKinds() {
    // Built once, on first use, and constant from then on, so pointers into it stay valid. The
    // order of the rows also numbers a policy's recipients: Pager stands before E-Mail and gets
    // the lower number.
    static const std::vector<AlvKind> kinds = {
        {"Network Message", true, false, ComputerKeys("\\\\LocalSystem")},
        {"Forward", true, false, ComputerKeys("")},
        {"Logging", true, false, ComputerKeys("\\\\LocalSystem")},
        {"Printer",
         true,
         false,
         {{"PrinterName", "", "Recipient", nullptr}, {"Priority Level", "1", nullptr, nullptr}}},
        {"Pager",
         true,
         false,
         {{"Pager Type", "Numeric", "PagerType", nullptr},
          {"Phone", kAlvNull, "Recipient", nullptr},
          {"Id", kAlvNull, "ID", nullptr},
          {"Password", kAlvNull, nullptr, nullptr},
          {"Custom Message", "<Use Alert Message>", "Message", nullptr},
          {"Delay", "1", nullptr, nullptr},
          {"Parity", "1", nullptr, nullptr},
          {"Priority Level", "1", nullptr, nullptr}}},
        {"E-Mail",
         true,
         false,
         {{"Recipient", kAlvNull, nullptr, nullptr},
          {"Subject", "KVG Alvend Alert", nullptr, nullptr},
          {"From", kAlvNull, nullptr, nullptr},
          {"Priority Level", "1", nullptr, nullptr}}},
        {"Sound", false, false, SwitchKeys("szAlertSoundFile")},
        {"CentralizedAlert", false, false, SwitchKeys("szCentAlertDir")},
        {"DMI", false, false, SwitchKeys("DMIID")},
        {"SNMP", false, false, SwitchKeys(nullptr)},
        {"TermServ", false, false, SwitchKeys(nullptr)},
        {"Program",
         false,
         false,
         {{"Enable", "1", nullptr, nullptr},
          {"szRunProgram", kAlvNull, nullptr, "szRunProgram"},
          {"bEveryTime", "1", nullptr, "bEveryTime", 4},
          {"Priority Level", "1", nullptr, nullptr}}},
        {"Modem", false, true,
         SettingsKeys({{"ModemName", "Generic High Speed 3 (Direct)"},
                       {"ModemInit", "AT&FN0S37=0\\N1%C0M1L1~ATE0V1S7=30~"},
                       {"ModemPort", "COM1"},
                       {"ModemBaudRate", "1200"},
                       {"ModemSpeakerOff", "1"},
                       {"ModemDialTone", "1"},
                       {"ModemDialPrefix", kAlvNull},
                       {"ModemDialSuffix", kAlvNull}})},
        {"Mail Settings", false, true, SettingsKeys({{"SMTPServer", kAlvNull}, {"SMTPLogin", kAlvNull}})},
    };
    return kinds;
}

// The comparison is exact, including upper and lower case.
const AlvKind* AlvFindKind(const std::string& name) {
    for (const AlvKind& kind : AlvKinds())
        if (name == kind.name)
            return &kind;
    return nullptr;
}

bool AlvTextValue(const std::string& text, const std::string& key, std::string* value) {
    // The first match counts. PagerType:" also contains Type:", so the kind is found correctly
    // because AlvStartText puts Type at the front.
    size_t at = text.find(key + ":\"");
    if (at == std::string::npos)
        return false;
    size_t start = at + key.size() + 2;
    // A value without a closing quote runs to the end of the text.
    size_t end = text.find('"', start);
    *value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

bool AlvTextKind(const std::string& text, std::string* kind) {
    return AlvTextValue(text, "Type", kind);
}

std::string AlvStartText(const std::string& kind) {
    return "Type:\"" + kind + "\" ";
}

void AlvAppendPair(std::string* text, const std::string& key, const std::string& value) {
    *text += key + ":\"" + value + "\" ";
}

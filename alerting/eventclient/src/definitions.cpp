// Reading event definitions from the registry.
#include "definitions.h"
#include "block_text.h"
#include "registry_key.h"
#include "winrt/registry.h"
#include "winrt/resources.h"

namespace kveventu {
namespace {

// Looks up an event's texts, severity and flags in HKLM under a language folder and fills two
// fixed-width blocks with them. LoadDefaults has to run before ReadDefinition, which takes missing
// values from the shared defaults. An event without a key gets resource strings instead.
DefinitionDefaults defaults;
const char16_t* const kAppendSerial =
    u"(from %COMPUTERNAME% Serial# %PROCESSORSERIAL% IP %SOURCEIP% user %USERNAME% "
    u"running %SOFTWARENAME% %SOFTWAREVERSION% %TASKNAME%)";

std::u16string FolderPath(const std::u16string& folder) {
    return std::u16string(kEventsRoot) + u"\\" + folder;
}

std::u16string ResourceText(HMODULE resources, UINT id) {
    const WCHAR* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself in text. That
    // text need not be terminated, so the returned length bounds the copy.
    int n = resources ? LoadStringW(resources, id, reinterpret_cast<LPWSTR>(&text), 0) : 0;
    return n > 0 ? std::u16string(reinterpret_cast<const char16_t*>(text), n) : std::u16string();
}

} // namespace

std::u16string LanguageFolder(const std::u16string& code) {
    // For 0407 the order is 0407, 04, 0401, 0400, then 09, 0901 and 0900.
    std::u16string pp = code.substr(0, 2);
    for (const std::u16string& candidate : {code, pp, pp + u"01", pp + u"00", std::u16string(u"09"),
                                            std::u16string(u"0901"), std::u16string(u"0900")})
        if (!candidate.empty() && RegKey(HKEY_LOCAL_MACHINE, FolderPath(candidate), KEY_READ))
            return candidate;
    return {};
}

void LoadDefaults(const std::u16string& languageCode) {
    // Reset first, so that a language without defaults does not keep the texts of the one loaded
    // before.
    defaults = DefinitionDefaults{};
    std::u16string folder = LanguageFolder(languageCode);
    RegKey key(HKEY_LOCAL_MACHINE, FolderPath(folder) + u"\\Defaults", KEY_READ);
    if (folder.empty() || !key)
        return;
    key.Text(u"ID", 128, defaults.id);
    key.Text(u"SHORTDESCRIPT", 64, defaults.shortText);
    key.Text(u"LONGDESCRIPT", 512, defaults.longText);
    key.Text(u"URL", 512, defaults.url);
    key.Text(u"RESOLUTION", 512, defaults.resolution);
    // A missing severity or one above 4 becomes 1 here, whereas ReadDefinition lowers an event's
    // own to 4.
    if (!key.Number(u"SEVERITY", defaults.severity) || defaults.severity > 4)
        defaults.severity = 1;
    key.Text(u"Append", 512, defaults.append);
    if (!key.Text(u"AppendPIII", 512, defaults.appendSerial))
        defaults.appendSerial = kAppendSerial;
}

const DefinitionDefaults& Defaults() {
    return defaults;
}

bool ReadDefinition(int eventId, EventMessageInfo* message, EventDetailInfo* detail,
                    const std::u16string& languageCode, HMODULE resources) {
    std::u16string id = Ascii16(std::to_string(eventId));
    std::u16string folder = LanguageFolder(languageCode);
    std::u16string path = FolderPath(folder) + u"\\" + id;
    // An event that the chosen folder lacks is looked up in 0901 before it counts as undefined.
    if (folder.empty() || !RegKey(HKEY_LOCAL_MACHINE, path, KEY_READ))
        path = FolderPath(u"0901") + u"\\" + id;
    RegKey use(HKEY_LOCAL_MACHINE, path, KEY_READ);
    // An undefined event is still reported: it alerts always, with severity 3. Without a resource
    // module both of its descriptions are empty.
    if (!use) {
        SetField(message->wszLongDescript, ResourceText(resources, 152));
        SetField(message->wszShortDescript, ResourceText(resources, 153));
        detail->wszEventName[0] = 0;
        message->wszUrl[0] = 0;
        message->wszResolution[0] = 0;
        message->dwSeverity = 3;
        detail->dwAlwaysAlert = 1;
        return true;
    }
    std::u16string text;
    SetField(detail->wszEventName, use.Text(u"ID", 128, text) ? text : defaults.id);
    SetField(message->wszShortDescript, use.Text(u"SHORTDESCRIPT", 64, text) ? text : defaults.shortText);
    std::u16string longText = use.Text(u"LONGDESCRIPT", 2048, text) ? text : defaults.longText;
    DWORD always = 0;
    bool hasAlways = use.Number(u"Always Alert", always);
    detail->dwAlwaysAlert = hasAlways ? always : 0;
    SetField(message->wszUrl, use.Text(u"URL", 512, text) ? text : defaults.url);
    SetField(message->wszResolution, use.Text(u"RESOLUTION", 512, text) ? text : defaults.resolution);
    DWORD severity = 0;
    message->dwSeverity =
        use.Number(u"SEVERITY", severity) ? (severity > 4 ? 4 : severity) : defaults.severity;
    // Text without a final full stop gets one and a blank before the addition: "Disk full" becomes
    // "Disk full. ".
    if (longText.empty() || longText.back() != '.')
        longText += u". ";
    // The caller has to fill wszProcessorSerial beforehand, as it decides which addition is used.
    longText += detail->wszProcessorSerial[0] ? defaults.appendSerial : defaults.append;
    SetField(message->wszLongDescript, longText);
    // A nonzero "Always Alert" outranks "Enabled", which is then not even read.
    if (hasAlways && always)
        return true;
    DWORD enabled = 1;
    use.Number(u"Enabled", enabled);
    return enabled != 0;
}

} // namespace kveventu

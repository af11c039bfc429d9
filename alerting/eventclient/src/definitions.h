// Event definitions per language folder and event id, their defaults, and the two text queries.
#pragma once
#include <string>
#include "alerting/eventclient/include/kveventu.h"
#include "winrt/libloader.h"

namespace kveventu {

inline constexpr const char16_t* kEventsRoot = u"Software\\Kelvara Group\\Trisk\\Shared Components\\Events";

struct DefinitionDefaults {
    std::u16string id, shortText, longText, url, resolution, append, appendSerial;
    DWORD severity = 0;
};

// The first candidate for the language code that exists under the events key; "" when none does.
std::u16string LanguageFolder(const std::u16string& languageCode);
// Reads the "Defaults" of the language folder (when the library loads).
void LoadDefaults(const std::u16string& languageCode);
const DefinitionDefaults& Defaults();

// Fills the definition's texts, severity and always-alert flag of event id into the blocks; the
// result is the event's enabled value.  resources gives the texts of an undefined event.
bool ReadDefinition(int eventId, EventMessageInfo* message, EventDetailInfo* detail,
                    const std::u16string& languageCode, HMODULE resources);

} // namespace kveventu

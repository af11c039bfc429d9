// Fuzzes what the Outbreak service reads from its product directory: a rule file's records (trigger,
// action and notification), the office hours of a notification, and a rule snapshot.  A record
// formatted from what was parsed parses back to the same record; nothing overruns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "outbreak/rules/ObItems.h"
#include "outbreak/service/ObOfficeHours.h"
#include "outbreak/service/ObRuleSnapshot.h"

namespace {

template <typename Item> void RoundTrip(const std::u16string& record) {
    Item item;
    item.Parse(record);
    std::u16string formatted = item.Format();
    Item again;
    again.Parse(formatted.substr(0, formatted.size() - 1));
    if (again.Format() != formatted)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    // The list reader has split at "|" already, so a record holds none.
    std::u16string record;
    for (char16_t c : text)
        record += c == u'|' ? u'x' : c;
    RoundTrip<obrules::TriggerItem>(record);
    RoundTrip<obrules::ActionItem>(record);
    RoundTrip<obrules::NotifyItem>(record);
    ObOfficeHours hours;
    hours.Parse(text);
    ObRuleState state;
    if (DecodeRuleSnapshot(data, size, &state) && (state.actions.size() > 256 || state.triggers.size() > 256))
        abort();
    return 0;
}

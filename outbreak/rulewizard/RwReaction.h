// The reaction page's logic: which notifications it lists, the sentence it composes from the
// ticked ones and the reaction mode, and the data each ticked notification stores.
#pragma once
#include <string>
#include <vector>
#include "outbreak/rulewizard/ObCatalog.h"

namespace rulewiz {

// Implementor classes of the link kinds.
constexpr const char16_t* kEmailClass = u"{C5212337-6E84-45c6-92B0-F0C3C03028FC}";
constexpr const char16_t* kThirdClass = u"{20A7596A-B1DF-4bbf-B896-0CF6F2D5D5EE}";
constexpr const char16_t* kOfficeHoursClass = u"{7015BD7C-C0C3-40ab-8A47-0AAC3F750581}";

// The catalogue's notifications sorted by name, then the first office-hours one; later
// office-hours notifications are left out.
std::vector<const obrules::NotifyItem*> ReactionListItems(const ObCatalog& catalog);

struct ReactionItem {
    std::u16string name, wizardText;
    bool ticked = false;
};

// The reaction sentence for the ticked items; in mode 1 an office-hours tick is cleared (127), and
// when no real notification stays ticked outside initialization the first item is ticked (149).
// A first composition for a new rule ticks the first item.
std::u16string ComposeReactionText(const RwTokens& tokens, RwTexts& texts, std::vector<ReactionItem>& items,
                                   int mode, const std::u16string& previous, bool firstOfNew,
                                   bool initializing);

// One slot of the link control's value table.
struct LinkSlot {
    std::u16string classId;
    bool isText = false;
    std::u16string text;
};

// The data a ticked notification stores: "NODATA" for the alert function, else its first link
// kind's value from the table between that kind's tokens; empty when the value is missing.
std::u16string NotificationData(const RwTokens& tokens, const obrules::NotifyItem& notify,
                                const std::vector<LinkSlot>& slots);

} // namespace rulewiz

// The trigger text of a rule: the limit between <BN> and <EN>, the window between <BH> and <EH>
// as "hours <word> minutes", divided into steps of the context's time step.
#pragma once
#include <optional>
#include <string>
#include "winrt/wintypes.h"

// The text between the first begin tag and the first end tag after it (at most 255 characters);
// empty when either is missing.
std::u16string TaggedValue(const std::u16string& text, const std::u16string& begin,
                           const std::u16string& end);

// atol of at most 19 characters: leading blanks, a sign, digits.
long LeadingNumber(const std::u16string& text);

struct TriggerSettings {
    DWORD limit = 0;
    DWORD bucketCount = 0;
};

// nullopt when the limit or the window text is missing or empty, or the window is shorter than one
// step (no bucket to count in).
std::optional<TriggerSettings> ParseTriggerText(const std::u16string& text, DWORD timeStep);

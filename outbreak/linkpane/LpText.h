// A text of the link control that remembers whether it was null, as the control's BSTRs do.
#pragma once
#include <string>

// A null text reads as empty; only the persisted form tells the two apart.
struct LpText : std::u16string {
    LpText() = default;
    LpText(std::u16string text) : std::u16string(std::move(text)), null(false) {}
    LpText(const char16_t* text) : std::u16string(text ? text : u""), null(text == nullptr) {}
    bool null = true;
};

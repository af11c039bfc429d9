// The trigger module's texts in its five languages, chosen by the context's language.
#pragma once
#include <string>
#include <vector>
#include "winrt/wintypes.h"

// The string of that id in the language (its primary language decides), else the English one.
std::u16string TriggerString(WORD language, int id);

struct TextArg {
    long number = 0;
    std::u16string text;
    bool isText = false;
};
inline TextArg Num(long n) {
    return TextArg{n, {}, false};
}
inline TextArg Txt(const std::u16string& t) {
    return TextArg{0, t, true};
}

// Fills "%d" and "%s" in order.
std::u16string FormatTriggerText(const std::u16string& format, const std::vector<TextArg>& args);

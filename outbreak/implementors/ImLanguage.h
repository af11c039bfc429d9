// The five languages of the implementors' texts, chosen by the user interface language; any other
// language shows the English texts.
#pragma once
#include "winrt/winnls.h"

enum class ImLanguage { English, German, Spanish, French, Japanese };

inline ImLanguage ImLanguageOf(LANGID id) {
    switch (PRIMARYLANGID(id)) {
    case 0x07:
        return ImLanguage::German;
    case 0x0A:
        return ImLanguage::Spanish;
    case 0x0C:
        return ImLanguage::French;
    case 0x11:
        return ImLanguage::Japanese;
    default:
        return ImLanguage::English;
    }
}

inline ImLanguage ImUiLanguage() {
    return ImLanguageOf(GetUserDefaultUILanguage());
}

// The e-mail details dialog's texts and the string table in the five languages.
#pragma once
#include "outbreak/implementors/ImLanguage.h"

#include <string>

struct MaDialogTexts {
    const char16_t* title;
    const char16_t* addressLabel;
    const char16_t* serverLabel;
    const char16_t* portLabel;
    const char16_t* ok;
    const char16_t* cancel;
    const char16_t* font; // with its point size
    int pointSize;
};

const MaDialogTexts& MaDialogText(ImLanguage language);
// Strings 105 to 113; empty for any other id.
std::u16string MaString(int id, ImLanguage language = ImUiLanguage());

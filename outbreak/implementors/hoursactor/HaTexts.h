// The office hours dialog's texts and the string table in the five languages, as UTF-8.
#pragma once
#include "outbreak/implementors/ImLanguage.h"

struct HaTexts {
    const char* title;
    const char* prompt;
    const char* ok;
    const char* cancel;
    const char* days[7]; // strings 109 to 115, Monday first
    const char* hours;   // 118, the placeholder a link shows before it has hours
    const char* error;   // 119
    const char* noneSet; // 120
    const char* font;    // of the dialog, with its point size
    int pointSize;
};

const HaTexts& HaText(ImLanguage language = ImUiLanguage());

// The locales the Windows side knows: language ids, names, code pages and date and time pictures.
#pragma once
#include <string>
#include <string_view>
#include "winrt/winnls.h"

namespace winrt_locale {

struct LocaleData {
    LANGID id;
    const char* language; // ISO 639
    const char* country;  // ISO 3166
    const char* englishLanguage;
    const char* englishCountry;
    const char* nativeLanguage;
    const char* abbreviation; // three letters, as Windows abbreviates the language
    UINT ansiCodePage;
    UINT oemCodePage;
    const char* shortDate;
    const char* longDate;
    const char* timeFormat;
    const char* am;
    const char* pm;
    const char* const* days;        // Monday first, 7
    const char* const* shortDays;   // 7
    const char* const* months;      // 12
    const char* const* shortMonths; // 12
};

// The entry of a language id; a language id whose sublanguage is not in the table gets its primary
// language's first entry; nullptr when the primary language is unknown.
const LocaleData* FindLocale(LANGID id);
// The language id of a POSIX locale name ("de_AT.UTF-8@euro"); 1033 for "C", "POSIX", empty
// or unknown.
LANGID LangIdOfPosixName(std::string_view name);

} // namespace winrt_locale

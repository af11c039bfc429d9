// The process's locales from its environment, the thread locale, locale items and code pages.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include "locale_text.h"
#include "locale_table.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"
#include "winrt/winnls.h"

using winrt_locale::LocaleData;

namespace {

// The first of the variables that is set and not empty.
std::string FirstSet(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

// The environment is read on every call and nothing is cached, so a changed variable shows at the
// next call. LC_ALL and the category variables do not affect the system language.
LANGID SystemLang() {
    return winrt_locale::LangIdOfPosixName(FirstSet({"LANG"}));
}
LANGID UserLang() {
    // The order is the precedence. With LC_ALL unset, LC_TIME=de_DE.UTF-8 and LANG=en_US.UTF-8,
    // this looks up de_DE.UTF-8 while SystemLang and UiLang look up en_US.UTF-8.
    return winrt_locale::LangIdOfPosixName(FirstSet({"LC_ALL", "LC_TIME", "LANG"}));
}
LANGID UiLang() {
    return winrt_locale::LangIdOfPosixName(FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"}));
}

// Empty until the thread's first successful SetThreadLocale; until then GetThreadLocale follows
// the user default.
thread_local std::optional<LCID> threadLocale;

// Items that are numbers in their text form.
bool IsNumericItem(LCTYPE item) {
    return item == LOCALE_ILANGUAGE || item == LOCALE_IDEFAULTLANGUAGE || item == LOCALE_ICOUNTRY ||
           item == LOCALE_IDEFAULTCODEPAGE || item == LOCALE_IDEFAULTANSICODEPAGE || item == LOCALE_ITIME;
}

// The first character of a picture that is no letter of its fields: the separator it uses.
std::string SeparatorOf(const char* picture) {
    // Blanks and quotes are skipped along with the field letters: "dd.MM.yyyy" gives "." and
    // "h:mm:ss tt" gives ":".
    for (const char* p = picture; *p; ++p)
        if (!std::strchr("dMyhHmst' ", *p))
            return std::string(1, *p);
    return "";
}

std::string Hex4(unsigned value) {
    // The mask limits the value to four digits, which fit with their terminator; 0x409 becomes
    // "0409".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xffff);
    return text;
}

// Gives an item as text, also for numeric items, which GetLocaleInfoW parses back on request. The
// type flags must already be masked off, or no item matches.
std::optional<std::string> ItemText(const LocaleData& l, LCTYPE item) {
    // The four name ranges rely on consecutive constants in the order of the arrays. The day
    // arrays start with Monday, as Weekday counts, so LOCALE_SDAYNAME1 + 2 is Wednesday.
    if (item >= LOCALE_SDAYNAME1 && item < LOCALE_SDAYNAME1 + 7)
        return l.days[item - LOCALE_SDAYNAME1];
    if (item >= LOCALE_SABBREVDAYNAME1 && item < LOCALE_SABBREVDAYNAME1 + 7)
        return l.shortDays[item - LOCALE_SABBREVDAYNAME1];
    if (item >= LOCALE_SMONTHNAME1 && item < LOCALE_SMONTHNAME1 + 12)
        return l.months[item - LOCALE_SMONTHNAME1];
    if (item >= LOCALE_SABBREVMONTHNAME1 && item < LOCALE_SABBREVMONTHNAME1 + 12)
        return l.shortMonths[item - LOCALE_SABBREVMONTHNAME1];
    switch (item) {
    case LOCALE_ILANGUAGE:
    case LOCALE_IDEFAULTLANGUAGE:
        return Hex4(l.id);
    case LOCALE_SLANGUAGE:
        return std::string(l.englishLanguage) + " (" + l.englishCountry + ")";
    case LOCALE_SENGLANGUAGE:
        return l.englishLanguage;
    case LOCALE_SABBREVLANGNAME:
        return l.abbreviation;
    case LOCALE_SENGCOUNTRY:
        return l.englishCountry;
    case LOCALE_ICOUNTRY:
        return "0";
    case LOCALE_IDEFAULTCODEPAGE:
        return std::to_string(l.oemCodePage);
    case LOCALE_IDEFAULTANSICODEPAGE:
        return std::to_string(l.ansiCodePage);
    case LOCALE_SDATE:
        return SeparatorOf(l.shortDate);
    case LOCALE_STIME:
        return SeparatorOf(l.timeFormat);
    case LOCALE_SSHORTDATE:
        return l.shortDate;
    case LOCALE_SLONGDATE:
        return l.longDate;
    case LOCALE_STIMEFORMAT:
        return l.timeFormat;
    case LOCALE_ITIME:
        // The clock style is derived from the time picture, so the two cannot disagree: an 'H'
        // field means 24 hours.
        return std::strchr(l.timeFormat, 'H') ? "1" : "0";
    case LOCALE_S1159:
        return l.am;
    case LOCALE_S2359:
        return l.pm;
    case LOCALE_SISO639LANGNAME:
        return l.language;
    case LOCALE_SISO3166CTRYNAME:
        return l.country;
    default:
        // Nullopt means an unknown item and becomes an error in the callers, whereas an empty text
        // is a valid value and is delivered.
        return std::nullopt;
    }
}

} // namespace

namespace winrt_locale {

// Replaces the neutral, user and system defaults with the language the environment names now, then
// looks up its data. Only the language part counts; the sort order is dropped. Callers must check
// the result for null.
const LocaleData* ResolveLocale(LCID locale) {
    LANGID id = LANGIDFROMLCID(locale);
    if (id == LOCALE_NEUTRAL || id == LOCALE_USER_DEFAULT)
        id = UserLang();
    else if (id == LOCALE_SYSTEM_DEFAULT)
        id = SystemLang();
    return FindLocale(id);
}

} // namespace winrt_locale

LANGID GetUserDefaultLangID() {
    return UserLang();
}
LANGID GetSystemDefaultLangID() {
    return SystemLang();
}
LANGID GetUserDefaultUILanguage() {
    return UiLang();
}
LANGID GetSystemDefaultUILanguage() {
    return SystemLang();
}
LCID GetUserDefaultLCID() {
    return MAKELCID(UserLang(), SORT_DEFAULT);
}
LCID GetSystemDefaultLCID() {
    return MAKELCID(SystemLang(), SORT_DEFAULT);
}
LCID GetThreadLocale() {
    return threadLocale ? *threadLocale : GetUserDefaultLCID();
}

BOOL SetThreadLocale(LCID locale) {
    const LocaleData* l = winrt_locale::ResolveLocale(locale);
    // ResolveLocale accepts the neutral and default placeholders, but they have a neutral primary
    // language and are refused here: 0x0400 & 0x3ff is 0. A stored thread locale therefore names a
    // real language. It is kept as passed, with its sort part.
    if (!l || PRIMARYLANGID(LANGIDFROMLCID(locale)) == LANG_NEUTRAL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    threadLocale = locale;
    return TRUE;
}

// The four code page calls answer UTF-8 whatever the locale. The code page items of GetLocaleInfo
// come from the locale's data instead, so the two may differ.
UINT GetACP() {
    return CP_UTF8_CODE_PAGE;
}
UINT GetOEMCP() {
    return CP_UTF8_CODE_PAGE;
}
UINT GetConsoleCP() {
    return CP_UTF8_CODE_PAGE;
}
UINT GetConsoleOutputCP() {
    return CP_UTF8_CODE_PAGE;
}

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size) {
    const LocaleData* l = winrt_locale::ResolveLocale(locale);
    // Both flags are removed before the lookup because ItemText compares the bare item.
    // LOCALE_RETURN_NUMBER is then tested on the original type.
    LCTYPE item = type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_RETURN_NUMBER);
    std::optional<std::string> text = l ? ItemText(*l, item) : std::nullopt;
    if (!text || size < 0 || (size > 0 && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (type & LOCALE_RETURN_NUMBER) {
        if (!IsNumericItem(item)) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        // The language items are hexadecimal text: "0409" must give 1033, not 409. The other
        // numeric items are decimal.
        int base = (item == LOCALE_ILANGUAGE || item == LOCALE_IDEFAULTLANGUAGE) ? 16 : 10;
        DWORD number = static_cast<DWORD>(std::strtoul(text->c_str(), nullptr, base));
        // Sizes count WCHARs, and the DWORD fills two of them with no terminator. As with text,
        // size 0 only asks for the length.
        if (size == 0)
            return 2;
        if (size < 2) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // The buffer is only sure to be aligned for WCHAR, so the number is copied as bytes rather
        // than stored through a DWORD pointer.
        std::memcpy(buffer, &number, sizeof number);
        return 2;
    }
    return winrt_locale::DeliverWide(*text, buffer, size);
}

int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR buffer, int size) {
    // The narrow call has no number form, and this is checked before the locale and the item, so
    // the flag gives ERROR_INVALID_FLAGS even for an unknown item.
    if (type & LOCALE_RETURN_NUMBER) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const LocaleData* l = winrt_locale::ResolveLocale(locale);
    std::optional<std::string> text = l ? ItemText(*l, type & ~LOCALE_NOUSEROVERRIDE) : std::nullopt;
    if (!text || size < 0 || (size > 0 && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return winrt_locale::DeliverNarrow(*text, buffer, size);
}

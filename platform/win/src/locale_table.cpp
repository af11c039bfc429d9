// The table of known locales and the reading of POSIX locale names.
#include "locale_table.h"
#include <cctype>
#include <iterator>

namespace winrt_locale {
namespace {

// Keeps a constant table of locales and answers two lookups against it, one by numeric language id
// and one by POSIX locale name. Both lookups walk the rows in order and settle for the first row
// of the language when no row fits fully, so the row order is part of the behaviour. Rows point at
// name arrays that several locales share, which is why adding a country to a language needs no new
// names. Nothing here changes after initialisation, so lookups from several threads need no lock.
const char* const kEnDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kEnShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// A row stores these arrays as bare pointers, so their length is lost. Month arrays must hold
// exactly 12 names and day arrays exactly 7, because no count is kept that would stop a reader
// running past a shorter one.
const char* const kEnMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const kEnShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Index 0 is Monday here as in the other day arrays, so index 6 is "Sonntag". A caller holding a
// Sunday-first weekday number has to shift it first.
const char* const kDeDays[] = {"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                               "Freitag", "Samstag",  "Sonntag"};
const char* const kDeShortDays[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
const char* const kDeMonths[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                 "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
const char* const kDeShortMonths[] = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun",
                                      "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
const char* const kFrDays[] = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};
const char* const kFrShortDays[] = {"lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."};
const char* const kFrMonths[] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                 "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
// The dots belong to the text and are not on each name: "mars", "mai", "juin" and "août" have
// none. Lengths differ too, so a reader can't assume three characters, and "août" takes five bytes
// in UTF-8.
const char* const kFrShortMonths[] = {"janv.", "févr.", "mars",  "avr.", "mai",  "juin",
                                      "juil.", "août",  "sept.", "oct.", "nov.", "déc."};

// Each of these macros fills the last four fields of a row, in the order days, short days, months,
// short months. The four have the same type, so a swapped order would still compile, and a 7-entry
// array could then be read as one of 12.
#define EN kEnDays, kEnShortDays, kEnMonths, kEnShortMonths
#define DE kDeDays, kDeShortDays, kDeMonths, kDeShortMonths
#define FR kFrDays, kFrShortDays, kFrMonths, kFrShortMonths

// The first entry of each primary language is the one a sublanguage not listed falls back to.
const LocaleData kLocales[] = {
    {0x0409, "en", "US", "English", "United States", "English", "ENU", 1252, 437, "M/d/yyyy",
     "dddd, MMMM dd, yyyy", "h:mm:ss tt", "AM", "PM", EN},
    {0x0809, "en", "GB", "English", "United Kingdom", "English", "ENG", 1252, 850, "dd/MM/yyyy",
     "dd MMMM yyyy", "HH:mm:ss", "AM", "PM", EN},
    {0x0c09, "en", "AU", "English", "Australia", "English", "ENA", 1252, 850, "d/MM/yyyy",
     "dddd, d MMMM yyyy", "h:mm:ss tt", "AM", "PM", EN},
    {0x1009, "en", "CA", "English", "Canada", "English", "ENC", 1252, 850, "dd/MM/yyyy", "MMMM d, yyyy",
     "h:mm:ss tt", "AM", "PM", EN},
    {0x0407, "de", "DE", "German", "Germany", "Deutsch", "DEU", 1252, 850, "dd.MM.yyyy", "dddd, d. MMMM yyyy",
     "HH:mm:ss", "", "", DE},
    {0x0807, "de", "CH", "German", "Switzerland", "Deutsch", "DES", 1252, 850, "dd.MM.yyyy",
     "dddd, d. MMMM yyyy", "HH:mm:ss", "", "", DE},
    {0x0c07, "de", "AT", "German", "Austria", "Deutsch", "DEA", 1252, 850, "dd.MM.yyyy",
     "dddd, dd. MMMM yyyy", "HH:mm:ss", "", "", DE},
    {0x040c, "fr", "FR", "French", "France", "français", "FRA", 1252, 850, "dd/MM/yyyy", "dddd d MMMM yyyy",
     "HH:mm:ss", "", "", FR},
    {0x080c, "fr", "BE", "French", "Belgium", "français", "FRB", 1252, 850, "dd/MM/yyyy", "dddd d MMMM yyyy",
     "HH:mm:ss", "", "", FR},
    {0x0c0c, "fr", "CA", "French", "Canada", "français", "FRC", 1252, 850, "yyyy-MM-dd", "d MMMM, yyyy",
     "HH:mm:ss", "", "", FR},
    {0x100c, "fr", "CH", "French", "Switzerland", "français", "FRS", 1252, 850, "dd.MM.yyyy",
     "dddd, d. MMMM yyyy", "HH:mm:ss", "", "", FR},
    // Further languages carry their ids and code pages with neutral pictures and English names.
    {0x0c0a, "es", "ES", "Spanish", "Spain", "español", "ESN", 1252, 850, "dd/MM/yyyy",
     "dddd, dd' de 'MMMM' de 'yyyy", "H:mm:ss", "", "", EN},
    {0x080a, "es", "MX", "Spanish", "Mexico", "español", "ESM", 1252, 850, "dd/MM/yyyy",
     "dddd, dd' de 'MMMM' de 'yyyy", "hh:mm:ss tt", "a.m.", "p.m.", EN},
    {0x0410, "it", "IT", "Italian", "Italy", "italiano", "ITA", 1252, 850, "dd/MM/yyyy", "dddd d MMMM yyyy",
     "HH:mm:ss", "", "", EN},
    {0x0413, "nl", "NL", "Dutch", "Netherlands", "Nederlands", "NLD", 1252, 850, "d-M-yyyy",
     "dddd d MMMM yyyy", "H:mm:ss", "", "", EN},
    {0x0416, "pt", "BR", "Portuguese", "Brazil", "português", "PTB", 1252, 850, "dd/MM/yyyy",
     "dddd, d' de 'MMMM' de 'yyyy", "HH:mm:ss", "", "", EN},
    {0x0816, "pt", "PT", "Portuguese", "Portugal", "português", "PTG", 1252, 850, "dd-MM-yyyy",
     "dddd, d' de 'MMMM' de 'yyyy", "HH:mm:ss", "", "", EN},
    {0x041d, "sv", "SE", "Swedish", "Sweden", "svenska", "SVE", 1252, 850, "yyyy-MM-dd", "'den 'd MMMM yyyy",
     "HH:mm:ss", "", "", EN},
    {0x0406, "da", "DK", "Danish", "Denmark", "dansk", "DAN", 1252, 850, "dd-MM-yyyy", "d. MMMM yyyy",
     "HH:mm:ss", "", "", EN},
    {0x0414, "nb", "NO", "Norwegian", "Norway", "norsk", "NOR", 1252, 850, "dd.MM.yyyy", "d. MMMM yyyy",
     "HH:mm:ss", "", "", EN},
    {0x040b, "fi", "FI", "Finnish", "Finland", "suomi", "FIN", 1252, 850, "d.M.yyyy", "d. MMMM'ta 'yyyy",
     "H:mm:ss", "", "", EN},
    {0x0415, "pl", "PL", "Polish", "Poland", "polski", "PLK", 1250, 852, "yyyy-MM-dd", "d MMMM yyyy",
     "HH:mm:ss", "", "", EN},
    {0x0405, "cs", "CZ", "Czech", "Czech Republic", "čeština", "CSY", 1250, 852, "d.M.yyyy", "d. MMMM yyyy",
     "H:mm:ss", "", "", EN},
    {0x040e, "hu", "HU", "Hungarian", "Hungary", "magyar", "HUN", 1250, 852, "yyyy. MM. dd.", "yyyy. MMMM d.",
     "H:mm:ss", "", "", EN},
    {0x041f, "tr", "TR", "Turkish", "Turkey", "Türkçe", "TRK", 1254, 857, "dd.MM.yyyy", "dd MMMM yyyy dddd",
     "HH:mm:ss", "", "", EN},
    {0x0419, "ru", "RU", "Russian", "Russia", "русский", "RUS", 1251, 866, "dd.MM.yyyy", "d MMMM yyyy 'г.'",
     "H:mm:ss", "", "", EN},
    {0x0411, "ja", "JP", "Japanese", "Japan", "日本語", "JPN", 932, 932, "yyyy/MM/dd", "yyyy'年'M'月'd'日'",
     "H:mm:ss", "午前", "午後", EN},
    {0x0412, "ko", "KR", "Korean", "Korea", "한국어", "KOR", 949, 949, "yyyy-MM-dd",
     "yyyy'년' M'월' d'일' dddd", "tt h:mm:ss", "오전", "오후", EN},
    {0x0804, "zh", "CN", "Chinese", "People's Republic of China", "中文", "CHS", 936, 936, "yyyy/M/d",
     "yyyy'年'M'月'd'日'", "H:mm:ss", "上午", "下午", EN},
    {0x0404, "zh", "TW", "Chinese", "Taiwan", "中文", "CHT", 950, 950, "yyyy/M/d", "yyyy'年'M'月'd'日'",
     "tt hh:mm:ss", "上午", "下午", EN},
};

// Works byte by byte, which suits the ASCII language and country codes it is used for.
std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and a plain char above 0x7F may be negative.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// Searches in two passes so that an exact id wins over a mere language match. In a single pass
// 0x0c0c (French, Canada) would stop at the earlier French row 0x040c. The result points into the
// static table and must not be freed.
const LocaleData* FindLocale(LANGID id) {
    for (const LocaleData& l : kLocales)
        if (l.id == id)
            return &l;
    // PRIMARYLANGID keeps the low ten bits. For 0x140c, which has no row, that gives 0x0c, and the
    // first row with the same value is 0x040c.
    for (const LocaleData& l : kLocales)
        if (PRIMARYLANGID(l.id) == PRIMARYLANGID(id))
            return &l;
    return nullptr;
}

// For "de_AT.UTF-8@euro" the tag is "de_AT", the language "de" and the country "at". The German
// rows are tried in order, DE, CH and then AT, and the last one returns 0x0c07.
LANGID LangIdOfPosixName(std::string_view name) {
    const LANGID fallback = 0x0409;
    // When neither mark is present, find_first_of gives npos and substr then takes the whole name.
    size_t end = name.find_first_of(".@");
    std::string_view tag = name.substr(0, end);
    size_t sep = tag.find_first_of("_-");
    std::string language = Lower(tag.substr(0, sep));
    // A name without a separator gets an empty country. No row has one, so "fr" ends at the first
    // French row, 0x040c.
    std::string country = sep == std::string_view::npos ? "" : Lower(tag.substr(sep + 1));
    // Norwegian is listed only under "nb". Without this mapping "no_NO" and "nn_NO" would match no
    // row and come out as English. It follows the lowering, so "NO" is caught as well.
    if (language == "no" || language == "nn")
        language = "nb";
    const LocaleData* first = nullptr;
    for (const LocaleData& l : kLocales) {
        if (Lower(l.language) != language)
            continue;
        // Remembered in case no country matches: "en_ZA" passes all the English rows and returns
        // the first, 0x0409.
        if (!first)
            first = &l;
        if (Lower(l.country) == country)
            return l.id;
    }
    // first is still null when the language matched no row, as with "C", "POSIX" or an empty name.
    return first ? first->id : fallback;
}

} // namespace winrt_locale

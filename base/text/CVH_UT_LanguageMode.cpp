// The process-wide language mode and LMBCS-Unicode self-test, set once at program start, and the
// Shift-JIS clean-up of the Japanese mode.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include "CVH_UT_String.h"
#include "notesrt/ostrans.h"

namespace {

// Turns the environment's locale into a language mode and tests the runtime's LMBCS translation,
// keeping both results in two process-wide atomics. InitLanguageMode drives this:
// GetSystemDefaultLanguageId reads the environment, LanguageIdFromLocale looks the name up in
// kLocaleIds, and the identifier found picks the mode before CheckUnicodeTranslation runs. Until
// then the getters answer VH_LANGUAGE_OTHER and FALSE. SanitiseShiftJIS stands apart and reads
// neither value.
std::atomic<BYTE> g_bUnicodeTranslation{FALSE};
std::atomic<DWORD> g_dwLanguageMode{VH_LANGUAGE_OTHER};

struct LocaleId {
    const char* pszLanguage;
    const char* pszTerritory; // NULL: any territory not listed before
    const char* pszId;
};

// The lookup takes the first match, so a language's NULL row must come after its territory rows.
// "zh_TW" finds 0404, while "zh_MO" falls through to the plain "zh" row and gets 0804.
constexpr LocaleId kLocaleIds[] = {
    {"ja", nullptr, "0411"}, {"zh", "CN", "0804"},    {"zh", "SG", "1004"},    {"zh", "TW", "0404"},
    {"zh", "HK", "0C04"},    {"zh", nullptr, "0804"}, {"ko", nullptr, "0412"}, {"en", "GB", "0809"},
    {"en", "AU", "0C09"},    {"en", "CA", "1009"},    {"en", nullptr, "0409"}, {"de", "AT", "0C07"},
    {"de", "CH", "0807"},    {"de", nullptr, "0407"}, {"fr", "CA", "0C0C"},    {"fr", "BE", "080C"},
    {"fr", "CH", "100C"},    {"fr", nullptr, "040C"}, {"it", nullptr, "0410"}, {"es", "MX", "080A"},
    {"es", nullptr, "0C0A"}, {"pt", "BR", "0416"},    {"pt", nullptr, "0816"}, {"nl", nullptr, "0413"},
    {"sv", nullptr, "041D"}, {"da", nullptr, "0406"}, {"nb", nullptr, "0414"}, {"no", nullptr, "0414"},
    {"fi", nullptr, "040B"}, {"pl", nullptr, "0415"}, {"cs", nullptr, "0405"}, {"hu", nullptr, "040E"},
    {"ru", nullptr, "0419"}, {"tr", nullptr, "041F"}, {"el", nullptr, "0408"},
};

constexpr char kDefaultId[] = "0409";

// Folds ASCII letters only, whatever the locale. The loop stops at the end of the shorter text,
// and the last comparison holds only if both ended there, so "ja" does not equal "jav".
bool EqualsNoCase(const char* pszA, const char* pszB) {
    for (; *pszA != 0 && *pszB != 0; ++pszA, ++pszB) {
        char a = (*pszA >= 'a' && *pszA <= 'z') ? char(*pszA - 32) : *pszA;
        char b = (*pszB >= 'a' && *pszB <= 'z') ? char(*pszB - 32) : *pszB;
        if (a != b)
            return false;
    }
    return *pszA == *pszB;
}

} // namespace

const char* LanguageIdFromLocale(const char* pszLocale) {
    if (pszLocale == nullptr)
        return kDefaultId;
    // language[_territory][.codeset][@modifier]
    char language[16] = {0};
    char territory[16] = {0};
    size_t i = 0;
    size_t n = 0;
    // Characters past the fifteenth are dropped but still consumed: the zero-filled array stays
    // terminated and the scan still reaches the separator.
    while (pszLocale[i] != 0 && pszLocale[i] != '_' && pszLocale[i] != '.' && pszLocale[i] != '@') {
        if (n + 1 < sizeof(language))
            language[n++] = pszLocale[i];
        ++i;
    }
    if (pszLocale[i] == '_') {
        ++i;
        n = 0;
        while (pszLocale[i] != 0 && pszLocale[i] != '.' && pszLocale[i] != '@') {
            if (n + 1 < sizeof(territory))
                territory[n++] = pszLocale[i];
            ++i;
        }
    }
    for (const LocaleId& entry : kLocaleIds) {
        if (!EqualsNoCase(entry.pszLanguage, language))
            continue;
        if (entry.pszTerritory == nullptr || EqualsNoCase(entry.pszTerritory, territory))
            return entry.pszId;
    }
    return kDefaultId;
}

// An empty LC_ALL counts as unset. The five bytes copied are four digits and the terminator, a
// length that the table's identifiers and the default must keep.
void GetSystemDefaultLanguageId(char szId[5]) {
    const char* pszLocale = std::getenv("LC_ALL");
    if (pszLocale == nullptr || *pszLocale == 0)
        pszLocale = std::getenv("LANG");
    std::memcpy(szId, LanguageIdFromLocale(pszLocale), 5);
}

void InitLanguageMode() {
    char szId[5];
    GetSystemDefaultLanguageId(szId);
    DWORD mode = VH_LANGUAGE_OTHER;
    // Only 0804 selects the Chinese mode; "zh_TW" gives 0404 and stays VH_LANGUAGE_OTHER.
    if (EqualsNoCase(szId, "0411"))
        mode = VH_LANGUAGE_JAPANESE;
    else if (EqualsNoCase(szId, "0804"))
        mode = VH_LANGUAGE_CHINESE;
    g_dwLanguageMode.store(mode);
    CheckUnicodeTranslation();
}

BOOL CheckUnicodeTranslation() {
    // U+1ED4 and U+1EA3 in the LMBCS Unicode group.
    static const char kLmbcs[6] = {0x14, 0x1E, char(0xD4), 0x14, 0x1E, char(0xA3)};
    static const char kUnicode[4] = {char(0xD4), 0x1E, char(0xA3), 0x1E};
    char out[18] = {0};
    WORD written = OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, kLmbcs, sizeof(kLmbcs), out, sizeof(out));
    // Two characters must come back as exactly four bytes, low byte first.
    BOOL works = written == 4 && std::memcmp(out, kUnicode, 4) == 0;
    g_bUnicodeTranslation.store(works ? TRUE : FALSE);
    return works;
}

DWORD GetLanguageMode() {
    return g_dwLanguageMode.load(std::memory_order_relaxed);
}

BOOL IsUnicodeTranslationWorking() {
    return g_bUnicodeTranslation.load(std::memory_order_relaxed);
}

// Works byte for byte in place, so the text keeps its length. A lead byte accepts whatever nonzero
// byte follows as its second half.
int SanitiseShiftJIS(char* pszText) {
    if (pszText == nullptr)
        return 0;
    unsigned char* p = reinterpret_cast<unsigned char*>(pszText);
    size_t i = 0;
    while (p[i] != 0) {
        unsigned char b = p[i];
        bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) {
            ++i;
        } else if (lead && p[i + 1] != 0) {
            i += 2;
        } else {
            // A lead byte cut off by the terminator becomes one "-". A byte that can neither stand
            // alone nor lead takes its successor with it, so 80 41 becomes "--".
            p[i++] = '-';
            if (!lead && p[i] != 0)
                p[i++] = '-';
        }
    }
    return static_cast<int>(i);
}

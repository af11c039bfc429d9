// Locales from the environment, locale items, date and time pictures and the thread locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include "plutf/utf.h"
#include "winrt/kernel.h"
#include "winrt/resources.h"
#include "winrt/winerror.h"
#include "winrt/winnls.h"

namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleEnv {
  public:
    // A null argument unsets its variable, while "" sets it to empty. All four are written each
    // time, so values from the surrounding environment cannot reach a test.
    LocaleEnv(const char* lang, const char* lcAll = nullptr, const char* lcTime = nullptr,
              const char* lcMessages = nullptr) {
        Set("LANG", lang);
        Set("LC_ALL", lcAll);
        Set("LC_TIME", lcTime);
        Set("LC_MESSAGES", lcMessages);
    }
    ~LocaleEnv() {
        for (auto& [name, value] : saved_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

  private:
    // The old value is copied into saved_ before setenv runs, because the pointer from getenv may
    // be invalid after that.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // An empty optional stands for a variable that was unset, which the destructor must tell apart
    // from one that was set to "".
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Gives the item as UTF-8, or the error as text such as "<error 87>", so one table column can hold
// both values and failures. On success n counts the terminating zero, hence n - 1.
std::string Info(LCID locale, LCTYPE type) {
    WCHAR buffer[128];
    int n = GetLocaleInfoW(locale, type, buffer, 128);
    if (n == 0)
        return "<error " + std::to_string(GetLastError()) + ">";
    return plutf::Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n - 1));
}

// One unit for each byte, so pictures passed through here must be ASCII.
std::u16string W(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out += static_cast<char16_t>(*p);
    return out;
}

// A null picture has to stay null, as that asks for the locale's own format; an empty string would
// be a picture. The wide copy is a local so that its pointer lasts through the call.
std::string DateOf(LCID locale, DWORD flags, const SYSTEMTIME& t, const char* picture) {
    WCHAR buffer[128];
    std::u16string wide = picture ? W(picture) : u"";
    int n = GetDateFormatW(locale, flags, &t, picture ? reinterpret_cast<LPCWSTR>(wide.c_str()) : nullptr,
                           buffer, 128);
    if (n == 0)
        return "<error " + std::to_string(GetLastError()) + ">";
    return plutf::Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n - 1));
}

// Goes through the narrow function, unlike DateOf, so the conversion of the result to bytes is
// checked too. The Japanese case below depends on it.
std::string TimeOf(LCID locale, DWORD flags, const SYSTEMTIME& t, const char* picture) {
    char buffer[128];
    int n = GetTimeFormatA(locale, flags, &t, picture, buffer, 128);
    if (n == 0)
        return "<error " + std::to_string(GetLastError()) + ">";
    return std::string(buffer, n - 1);
}

TEST(LocaleTest, LanguageIdsFollowTheVariables) {
    // The system language comes from LANG alone. The user's takes LC_ALL, then LC_TIME, then LANG;
    // the interface's takes LC_ALL, then LC_MESSAGES, then LANG. In the second row that gives
    // en_US, de_AT and fr_CA. An id holds the language in its low ten bits and the sublanguage
    // above them: 0x0c07 is language 7, sublanguage 3. Names that are not known end as 0x0409.
    struct Case {
        const char *lang, *lcAll, *lcTime, *lcMessages;
        LANGID system, user, ui;
    } cases[] = {
        {"de_DE.UTF-8", nullptr, nullptr, nullptr, 0x0407, 0x0407, 0x0407},
        {"en_US.UTF-8", nullptr, "de_AT.UTF-8", "fr_CA.UTF-8", 0x0409, 0x0c07, 0x0c0c},
        {"en_GB", "fr_FR.UTF-8@euro", "de_DE", "de_DE", 0x0809, 0x040c, 0x040c},
        {"C", nullptr, nullptr, nullptr, 0x0409, 0x0409, 0x0409},
        {nullptr, nullptr, nullptr, nullptr, 0x0409, 0x0409, 0x0409},
        {"xx_YY", nullptr, nullptr, nullptr, 0x0409, 0x0409, 0x0409},
        {"de_LU.UTF-8", nullptr, nullptr, nullptr, 0x0407, 0x0407, 0x0407}, // a country not listed
        {"ja_JP.UTF-8", nullptr, "", nullptr, 0x0411, 0x0411, 0x0411},      // empty counts as unset
    };
    for (const Case& c : cases) {
        // Built inside the loop, so each case's variables are undone before the next case sets its
        // own.
        LocaleEnv env(c.lang, c.lcAll, c.lcTime, c.lcMessages);
        SCOPED_TRACE(c.lang ? c.lang : "(unset)");
        EXPECT_EQ(GetSystemDefaultLangID(), c.system);
        EXPECT_EQ(GetUserDefaultLangID(), c.user);
        EXPECT_EQ(GetUserDefaultUILanguage(), c.ui);
        // An LCID with sort order zero has the same value as its language id, so the same column
        // serves both.
        EXPECT_EQ(GetSystemDefaultLCID(), c.system);
        EXPECT_EQ(GetUserDefaultLCID(), c.user);
        // No test above calls SetThreadLocale, so this thread still reports the user's locale.
        EXPECT_EQ(LANGIDFROMLCID(GetThreadLocale()), c.user);
    }
}

TEST(LocaleTest, ItemsOfALocale) {
    // LC_TIME differs from LANG to keep the two defaults apart: the system's is 0x0407 and the
    // user's is 0x0409.
    LocaleEnv env("de_DE.UTF-8", nullptr, "en_US.UTF-8");
    // Locale 0 stands for the user's default, here "en". Month names count from January, so + 2 is
    // March; day names count from Monday, so + 6 is Sunday. LOCALE_NOUSEROVERRIDE must be masked
    // off before the item is looked up. 0x1407 is sublanguage 5 of German and falls back, while
    // 0x0436 has no listed language to fall back to and gives error 87, ERROR_INVALID_PARAMETER.
    struct Case {
        LCID locale;
        LCTYPE type;
        const char* value;
    } cases[] = {
        {0x0407, LOCALE_ILANGUAGE, "0407"},
        {LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTLANGUAGE, "0407"},
        {LOCALE_USER_DEFAULT, LOCALE_IDEFAULTLANGUAGE, "0409"},
        {0, LOCALE_SISO639LANGNAME, "en"},
        {0x0c0c, LOCALE_SISO3166CTRYNAME, "CA"},
        {0x0409, LOCALE_ITIME, "0"},
        {0x0407, LOCALE_ITIME, "1"},
        {0x0409, LOCALE_S1159, "AM"},
        {0x0409, LOCALE_S2359 | LOCALE_NOUSEROVERRIDE, "PM"},
        {0x0407, LOCALE_SDATE, "."},
        {0x0409, LOCALE_STIME, ":"},
        {0x0407, LOCALE_SSHORTDATE, "dd.MM.yyyy"},
        {0x0407, LOCALE_SMONTHNAME1 + 2, "März"},
        {0x0409, LOCALE_SDAYNAME1 + 6, "Sunday"},
        {0x0407, LOCALE_IDEFAULTCODEPAGE, "850"},
        {0x0409, LOCALE_IDEFAULTCODEPAGE, "437"},
        {0x0419, LOCALE_IDEFAULTANSICODEPAGE, "1251"},
        {0x0407, LOCALE_SENGLANGUAGE, "German"},
        {0x1407, LOCALE_ILANGUAGE, "0407"}, // a sublanguage not listed falls back to the language
        {0x0436, LOCALE_ILANGUAGE, "<error 87>"},
        {0x0409, 0x7777, "<error 87>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.locale) + "/" + std::to_string(c.type));
        EXPECT_EQ(Info(c.locale, c.type), c.value);
    }
}

TEST(LocaleTest, SizesAndNumbers) {
    // With no buffer the call returns the size needed: seven letters of "English" and the zero
    // make 8.
    EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SENGLANGUAGE, nullptr, 0), 8);
    WCHAR small[4];
    EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SENGLANGUAGE, small, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    DWORD number = 0;
    // The buffer is counted in WCHARs even when a DWORD is written to it: four bytes are 2 units,
    // for the size passed and for the result.
    EXPECT_EQ(
        GetLocaleInfoW(0x0c0c, LOCALE_ILANGUAGE | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&number), 2),
        2);
    // The item's text "0c0c" is read as hexadecimal for the number.
    EXPECT_EQ(number, 0x0c0cu);
    EXPECT_EQ(GetLocaleInfoW(0x0407, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPWSTR>(&number), 2),
              2);
    // A code page is read as decimal, so "850" gives 850 and not 0x850.
    EXPECT_EQ(number, 850u);
    char narrow[16];
    ASSERT_EQ(GetLocaleInfoA(0x040c, LOCALE_SMONTHNAME1 + 1, narrow, 16), 9); // "février": é is two bytes
    EXPECT_STREQ(narrow, "février");
}

TEST(LocaleTest, DatePictures) {
    // The third field, the day of the week, is left at 0, which would mean Sunday. The pictures
    // still say Thursday, so the day must be worked out from the date.
    SYSTEMTIME t{2026, 3, 0, 5, 14, 7, 9, 0}; // Thursday 5 March 2026, 14:07:09
    // Flags 0 without a picture mean the short date. Quoted text is copied and '' yields one
    // quote, so M''yyyy becomes 3'2026. A picture together with a format flag, or both format
    // flags at once, gives error 87; an unknown flag gives 1004, ERROR_INVALID_FLAGS.
    struct Case {
        LCID locale;
        DWORD flags;
        const char* picture;
        const char* text;
    } cases[] = {
        {0x0409, DATE_SHORTDATE, nullptr, "3/5/2026"},
        {0x0409, DATE_LONGDATE, nullptr, "Thursday, March 05, 2026"},
        {0x0407, 0, nullptr, "05.03.2026"},
        {0x0407, DATE_LONGDATE, nullptr, "Donnerstag, 5. März 2026"},
        {0x0c0c, 0, nullptr, "2026-03-05"},
        {0x0409, 0, "ddd d MMM yy", "Thu 5 Mar 26"},
        {0x0409, 0, "'day' d 'of' M''yyyy", "day 5 of 3'2026"},
        {0x0409, DATE_SHORTDATE, "d", "<error 87>"},
        {0x0409, DATE_SHORTDATE | DATE_LONGDATE, nullptr, "<error 87>"},
        {0x0409, 0x100, nullptr, "<error 1004>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture ? c.picture : "(locale's)");
        EXPECT_EQ(DateOf(c.locale, c.flags, t, c.picture), c.text);
    }
    // 2025 is no leap year, so the day is checked against the length of its own month and not just
    // against 31.
    SYSTEMTIME feb29{2025, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_EQ(DateOf(0x0409, 0, feb29, nullptr), "<error 87>");
    SYSTEMTIME sunday{2026, 1, 0, 4, 0, 0, 0, 0};
    EXPECT_EQ(DateOf(0x0409, 0, sunday, "dddd"), "Sunday");
}

TEST(LocaleTest, TimePictures) {
    SYSTEMTIME afternoon{2026, 3, 0, 5, 14, 7, 9, 0};
    SYSTEMTIME midnight{2026, 3, 0, 5, 0, 30, 0, 0};
    // On the 12-hour clock 14 becomes 2 and hour 0 becomes 12. Leaving out seconds or minutes also
    // drops the separator before them, and forcing 24 hours drops the marker. In a picture hh pads
    // to two digits, and a single t gives the first letter of the marker.
    struct Case {
        LCID locale;
        DWORD flags;
        const SYSTEMTIME* time;
        const char* picture;
        const char* text;
    } cases[] = {
        {0x0409, 0, &afternoon, nullptr, "2:07:09 PM"},
        {0x0409, 0, &midnight, nullptr, "12:30:00 AM"},
        {0x0407, 0, &afternoon, nullptr, "14:07:09"},
        {0x0409, TIME_NOSECONDS, &afternoon, nullptr, "2:07 PM"},
        {0x0409, TIME_NOMINUTESORSECONDS, &afternoon, nullptr, "2 PM"},
        {0x0409, TIME_NOTIMEMARKER, &afternoon, nullptr, "2:07:09"},
        {0x0409, TIME_FORCE24HOURFORMAT, &afternoon, nullptr, "14:07:09"},
        {0x0409, 0, &afternoon, "hh'h'mm t", "02h07 P"},
        {0x0411, 0, &afternoon, "tt h:mm", "午後 2:07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + (c.picture ? c.picture : ""));
        EXPECT_EQ(TimeOf(c.locale, c.flags, *c.time, c.picture), c.text);
    }
    // Hours run from 0 to 23, so 24 is refused and not carried into the next day.
    SYSTEMTIME bad{2026, 3, 0, 5, 24, 0, 0, 0};
    EXPECT_EQ(TimeOf(0x0409, 0, bad, nullptr), "<error 87>");
}

TEST(LocaleTest, ThreadLocaleIsPerThread) {
    LocaleEnv env("en_US.UTF-8");
    // Differs from the default of the environment, 0x0409, so a locale that was set can be told
    // from one that was not.
    ASSERT_TRUE(SetThreadLocale(0x0c0c));
    EXPECT_EQ(GetThreadLocale(), 0x0c0cu);
    LCID other = 0;
    // Joined in the same statement, so reading other afterwards needs no lock.
    std::thread([&] { other = GetThreadLocale(); }).join();
    EXPECT_EQ(other, 0x0409u);
    EXPECT_FALSE(SetThreadLocale(0x0436));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A refused locale leaves the earlier one in place.
    EXPECT_EQ(GetThreadLocale(), 0x0c0cu);
    // The thread's locale outlives env and would reach later tests, so it is set to the value
    // en_US gives.
    ASSERT_TRUE(SetThreadLocale(0x0409));
}

TEST(LocaleTest, CodePagesAreTheNativeOne) {
    // Names another character set on purpose: the code pages stay at 65001, UTF-8, whatever the
    // variable says.
    LocaleEnv env("de_DE.ISO-8859-1");
    EXPECT_EQ(GetACP(), 65001u);
    EXPECT_EQ(GetOEMCP(), 65001u);
    EXPECT_EQ(GetConsoleCP(), 65001u);
    EXPECT_EQ(GetConsoleOutputCP(), 65001u);
}

} // namespace

namespace {

TEST(LocaleTest, StringsFollowTheUserInterfaceLanguage) {
    HMODULE res = LoadLibraryExA((std::string(TALVEX_TEST_BIN_DIR) + "/resources/ResTest.so").c_str(),
                                 nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(res, nullptr) << GetLastError();
    WCHAR buffer[32];
    for (const auto& [messages, text] : std::vector<std::pair<const char*, std::u16string>>{
             {"de_DE.UTF-8", u"Hallo"}, {"en_US.UTF-8", u"Hello"}, {"fr_FR.UTF-8", u"Hello"}}) {
        // LANG stays English, so only LC_MESSAGES can bring the German text. French has no text of
        // its own expected here and gets the English one.
        LocaleEnv env("en_US.UTF-8", nullptr, nullptr, messages);
        // Unlike GetLocaleInfoW, the count leaves out the zero. A failed load returns 0, and the
        // empty string then fails the comparison.
        int n = LoadStringW(res, 1, buffer, 32);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n)), text)
            << messages;
    }
    FreeLibrary(res);
}

} // namespace

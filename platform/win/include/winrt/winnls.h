// Language ids, locales, their date and time formats and the process's code pages.  A process's
// locales come from its environment, as a POSIX process's do: the system default from LANG, the user
// default (formats) from LC_ALL, else LC_TIME, else LANG, the user interface language from LC_ALL,
// else LC_MESSAGES, else LANG; each thread starts in the user default locale.  "C", "POSIX", an
// empty or unset value and a language not in the table all stand for English (United States), 1033.
#pragma once
#include "winrt/timeapi.h"
#include "winrt/wintypes.h"

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004
#endif

typedef WORD LANGID;
typedef DWORD LCID;
typedef DWORD LCTYPE;

#ifndef MAKELANGID
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#endif
#ifndef PRIMARYLANGID
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3ff)
#endif
#ifndef SUBLANGID
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#endif
#define SORT_DEFAULT 0x0
#define MAKELCID(l, sort) ((DWORD)((((DWORD)((WORD)(sort))) << 16) | ((DWORD)((WORD)(l)))))
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))

#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0x00
#endif
#ifndef LANG_GERMAN
#define LANG_GERMAN 0x07
#endif
#ifndef LANG_ENGLISH
#define LANG_ENGLISH 0x09
#endif
#ifndef LANG_FRENCH
#define LANG_FRENCH 0x0c
#endif
#ifndef SUBLANG_NEUTRAL
#define SUBLANG_NEUTRAL 0x00
#endif
#ifndef SUBLANG_DEFAULT
#define SUBLANG_DEFAULT 0x01
#endif
#ifndef SUBLANG_SYS_DEFAULT
#define SUBLANG_SYS_DEFAULT 0x02
#endif

// Locale ids that stand for another: 0 and LOCALE_NEUTRAL the user default as well.
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultUILanguage();
LANGID GetSystemDefaultUILanguage();
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LCID GetThreadLocale();
// Any locale of the table (or one whose primary language is in it); else FALSE with
// ERROR_INVALID_PARAMETER and the thread's locale unchanged.
BOOL SetThreadLocale(LCID locale);

// The process's code pages.  Text converts as UTF-8 here (stringapiset.h), so the three are 65001,
// whatever codeset LANG names.
UINT GetACP();
UINT GetOEMCP();
UINT GetConsoleCP();
UINT GetConsoleOutputCP();

#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_RETURN_NUMBER 0x20000000
#define LOCALE_ILANGUAGE 0x00000001
#define LOCALE_SLANGUAGE 0x00000002
#define LOCALE_SENGLANGUAGE 0x00001001
#define LOCALE_SABBREVLANGNAME 0x00000003
#define LOCALE_ICOUNTRY 0x00000005
#define LOCALE_SENGCOUNTRY 0x00001002
#define LOCALE_IDEFAULTLANGUAGE 0x00000009
#define LOCALE_IDEFAULTCODEPAGE 0x0000000B
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004
#define LOCALE_SDATE 0x0000001D
#define LOCALE_STIME 0x0000001E
#define LOCALE_SSHORTDATE 0x0000001F
#define LOCALE_SLONGDATE 0x00000020
#define LOCALE_STIMEFORMAT 0x00001003
#define LOCALE_ITIME 0x00000023
#define LOCALE_S1159 0x00000028
#define LOCALE_S2359 0x00000029
#define LOCALE_SDAYNAME1 0x0000002A
#define LOCALE_SABBREVDAYNAME1 0x00000031
#define LOCALE_SMONTHNAME1 0x00000038
#define LOCALE_SABBREVMONTHNAME1 0x00000044
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A

// The value of one item of a locale.  Day names run from Monday (SDAYNAME1) to Sunday (SDAYNAME7).
// A size of 0 gives the characters needed (terminator included); a buffer too small gives 0 with
// ERROR_INSUFFICIENT_BUFFER; an unknown locale or item 0 with ERROR_INVALID_PARAMETER.  With
// LOCALE_RETURN_NUMBER a numeric item is written as a DWORD into the buffer (size 2).
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size);
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR buffer, int size);

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define TIME_NOMINUTESORSECONDS 0x00000001
#define TIME_NOSECONDS 0x00000002
#define TIME_NOTIMEMARKER 0x00000004
#define TIME_FORCE24HOURFORMAT 0x00000008

// A date (a null time: today, local) in a picture of d, dd, ddd, dddd, M, MM, MMM, MMMM, y, yy, yyyy
// and text in single quotes ('' a quote), or the locale's short or long form when the picture is
// null.  A picture with the flags DATE_* or an invalid date gives 0 with ERROR_INVALID_PARAMETER
// (ERROR_INVALID_FLAGS for a flag not listed); sizes as GetLocaleInfoW.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR buffer,
                   int size);
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR buffer, int size);
// A time (null: now, local) in a picture of h, hh (12 hours), H, HH, m, mm, s, ss, t, tt (the marker)
// and quoted text, or the locale's form; the TIME_* flags drop parts or force 24 hours.
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR buffer,
                   int size);
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR buffer, int size);

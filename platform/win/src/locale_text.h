// Helpers the locale calls share: a result into a caller's buffer, and the locale a call names.
#pragma once
#include <string>
#include "locale_table.h"
#include "winrt/winnls.h"

#define CP_UTF8_CODE_PAGE 65001u

namespace winrt_locale {

// The locale an id stands for (0, LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT resolved); nullptr
// when unknown.
const LocaleData* ResolveLocale(LCID locale);
// UTF-8 text with its terminator: the count needed for a size of 0, else written (0 and
// ERROR_INSUFFICIENT_BUFFER when it does not fit).
int DeliverWide(const std::string& text, LPWSTR buffer, int size);
int DeliverNarrow(const std::string& text, LPSTR buffer, int size);

} // namespace winrt_locale

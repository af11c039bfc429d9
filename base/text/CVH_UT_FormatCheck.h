// Checks a message text before it is used as a printf-style format: texts come from messages.drv,
// so a text whose conversions do not match the arguments given must not reach the formatter.
#pragma once
#include "notesrt/global.h"

// TRUE when the conversions of the format (flags, width, precision and length modifiers allowed,
// "%%" not counted) are exactly the kinds in order: 's' a text, 'u' an integer (d, i, u, x, X).
BOOL vhFormatMatches(const WCHAR* pwszFormat, const char* pszKinds);

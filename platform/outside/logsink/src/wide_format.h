// printf-style formatting of a wide format as Windows does it: %s and %ls take wide texts, %hs
// narrow ones, and "l" numbers are 32 bits.
#pragma once
#include <cstdarg>
#include <string>
#include "winrt/wintypes.h"

namespace logsink {

std::u16string FormatWide(LPCWSTR format, va_list args);

} // namespace logsink

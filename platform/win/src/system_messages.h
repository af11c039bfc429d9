// The texts of the system's error codes that FormatMessage gives for FORMAT_MESSAGE_FROM_SYSTEM.
#pragma once
#include "winrt/wintypes.h"

namespace winrt {

// The text with its "\r\n", or nullptr for a code without one.
const char* SystemMessage(DWORD code);

} // namespace winrt

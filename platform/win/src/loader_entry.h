// Calls of a library's DllMain by the loader.
#pragma once
#include "winrt/wintypes.h"

namespace winrt::loader {

// The library's DllMain with `reason`; TRUE when it has none.
BOOL CallEntry(void* handle, DWORD reason);

} // namespace winrt::loader

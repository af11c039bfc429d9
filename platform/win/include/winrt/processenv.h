// The environment of a process as the Windows side reads it.
#pragma once
#include "winrt/wintypes.h"

// Each %NAME% of the environment (names match without regard to case) replaced by its value; a name
// that is not set, and a lone %, stay as they are.  Returns the characters of the whole result with
// its terminator; when that is more than size, nothing useful is written and the count says how
// much to give.  0 (ERROR_INVALID_PARAMETER) for a null source.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);

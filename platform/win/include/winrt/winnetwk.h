// Network connections of lettered drives and the computers this one knows.
#pragma once
#include "winrt/kernel.h"
#include "winrt/wintypes.h"
#include <string>
#include <vector>

#ifndef ERROR_BAD_DEVICE
#define ERROR_BAD_DEVICE 1200
#endif
#ifndef ERROR_NOT_CONNECTED
#define ERROR_NOT_CONNECTED 2250
#endif

// The share ("\\NAME\share") that drive "X:" stands for (<root>/drives/<letter> holding it).
// *length is the buffer's size in characters; a short buffer gives ERROR_MORE_DATA with the size
// needed (terminator included).  A drive that stands for no share gives ERROR_NOT_CONNECTED, a local
// name that is no drive ERROR_BAD_DEVICE.
DWORD WNetGetConnectionW(LPCWSTR localName, LPWSTR remoteName, LPDWORD length);
DWORD WNetGetConnectionA(LPCSTR localName, LPSTR remoteName, LPDWORD length);

// The computers of the computers map (<root>/computers/<NAME>), sorted without regard to case.
std::vector<std::string> WinRtKnownComputers();

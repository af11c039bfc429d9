// The installer's custom-action interface: properties of an installation session.  A driver (the
// installer, tools/msiaction, a test) makes the session and hands its handle to the action.
#pragma once
#include "winrt/kernel.h"
#include "winrt/wintypes.h"

typedef DWORD MSIHANDLE;
#define ERROR_INSTALL_FAILURE 1603
#define ERROR_FUNCTION_FAILED 1627

extern "C" {
// A new session without properties (0 when none can be made).
MSIHANDLE WinRtMsiCreateSession(void);
// ERROR_MORE_DATA with the length needed in *length (characters without terminator) when the
// buffer is too small; an unset property is the empty text.  ERROR_INVALID_HANDLE for a handle that
// is no session.
UINT MsiGetPropertyW(MSIHANDLE session, LPCWSTR name, LPWSTR value, DWORD* length);
UINT MsiGetPropertyA(MSIHANDLE session, LPCSTR name, LPSTR value, DWORD* length);
UINT MsiSetPropertyW(MSIHANDLE session, LPCWSTR name, LPCWSTR value);
UINT MsiSetPropertyA(MSIHANDLE session, LPCSTR name, LPCSTR value);
UINT MsiCloseHandle(MSIHANDLE handle);
}
typedef UINT (*MSICUSTOMACTION)(MSIHANDLE);

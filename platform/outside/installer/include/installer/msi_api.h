// The exports of MSI.so, the installer library, for the programs that load it by name.
#pragma once
#include "winrt/objbase.h"
#include "winrt/wintypes.h"

struct DLLVERSIONINFO {
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
};
#define DLLVER_PLATFORM_NT 2
#define ERROR_UNKNOWN_PRODUCT 1605
#define ERROR_UNKNOWN_PROPERTY 1608

// The library's version: 3.1.
typedef HRESULT (*DLLGETVERSIONPROC)(DLLVERSIONINFO* info);
// "LocalPackage" or "ProductName" of an installed product (code in any case);
// ERROR_UNKNOWN_PRODUCT when it is not installed, ERROR_MORE_DATA with the length needed (without
// terminator) in *length when the buffer is too small.
typedef UINT (*MSIGETPRODUCTINFOWPROC)(LPCWSTR product, LPCWSTR property, LPWSTR value, DWORD* length);

// One string value of the version information of a program or library of ours.
#pragma once
#include "notesrt/global.h"

class CVH_UT_FileVersion {
  public:
    CVH_UT_FileVersion() = default;
    // The value (for example "ProductVersion") in the version information's first language and code
    // page, cut to dwSize - 1 bytes and terminated.  A file without version information gives
    // "Unknown" and FALSE; every other failure FALSE.  Texts are native (UTF-8).
    BOOL GetValue(const char* pszFileName, char* pszOutput, DWORD dwSize, const char* pszValueName) const;
};

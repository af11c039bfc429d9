// The signature check of every package the task takes in, with the public key that notes.ini
// TALVEX_AU_PUBLIC_KEY names.  Without a usable key every package is refused.
#pragma once
#include <string>
#include "notesrt/global.h"

inline constexpr const char TALVEX_AU_PUBLIC_KEY[] = "TALVEX_AU_PUBLIC_KEY";
inline constexpr STATUS VHERR_AU_BAD_SIGNATURE = 0x37D2;
inline constexpr WORD VHMSG_AU_NO_PACKAGE_KEY = 0x37D7;

// TRUE when the setting names a key file.
BOOL AU_HasPackageKey();
// 0 when "<file>.sig" beside the file verifies it; else VHERR_AU_BAD_SIGNATURE and, when asked, why.
STATUS AU_CheckPackage(const std::string& strFile, std::string* pstrReason = nullptr);

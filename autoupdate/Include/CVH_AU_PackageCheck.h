// The checks of every package the task takes in: a signature of the site's key (the public key
// that notes.ini TALVEX_AU_PUBLIC_KEY names), or, on a package this installation built itself from
// patched signature files, the task's MAC under the installation's key.  Without a usable public
// key every downloaded package is refused.
#pragma once
#include <string>
#include "notesrt/global.h"
#include "base/diag/CVH_UT_SettingsTable.h"

inline constexpr const char* TALVEX_AU_PUBLIC_KEY = TxSettingName(TxSetting::AU_PUBLIC_KEY);

// TRUE when the setting names a key file.
BOOL AU_HasPackageKey();
// 0 when "<file>.sig" beside the file verifies it; else VHERR_AU_BAD_SIGNATURE and, when asked, why.
STATUS AU_CheckSignature(const std::string& strFile, std::string* pstrReason = nullptr);
// As AU_CheckSignature; a file without a verifying signature passes with a "<file>.mac" beside it
// that AU_SealPackage wrote.
STATUS AU_CheckPackage(const std::string& strFile, std::string* pstrReason = nullptr);
// Writes "<file>.mac": the MAC, under the installation's key, of the file's name in lower case and
// its bytes.  0 or VHERR_AU_PACKAGE_NOT_WRITTEN.
STATUS AU_SealPackage(const std::string& strFile);

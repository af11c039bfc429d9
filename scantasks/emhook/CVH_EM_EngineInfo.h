// The engine figures the installer and the console read through the hook library.
#pragma once
#include "notesrt/global.h"

inline constexpr const char EM_ENGINE_FILE[] = "txscan32.dll";

// FALSE, the outputs untouched, when the path is empty or the engine does not start.  Texts are cut
// to their sizes and always terminated within them.
BOOL EMGetEngineInformation(const wchar_t* pwszEnginePath, char* pszEngineName, int nEngineNameSize,
                            DWORD* pdwEngineVersion, DWORD* pdwVirusCount, DWORD* pdwExtraVirusCount,
                            wchar_t* pwszExtensions, int nExtensionsSize, wchar_t* pwszExtraSignatures,
                            int nExtraSignaturesSize, WORD wSeparator);

// The language resource loader of the alerting programs: a resource-only library per language in
// Res<code> directories beside the program, chosen by the preferred language, the directories
// present and the locales.  Each program that links this keeps its own state.
#pragma once
#include <string>
#include "winrt/libloader.h"
#include "winrt/wintypes.h"

struct ResourceLoadFailure {
    std::u16string path;  // empty: an unused slot
    std::u16string error; // the system's text for why it failed
};
#define RESOURCE_LOAD_FAILURE_SLOTS 16

// The library fileName from the first language directory below baseDirectory (null or empty: the
// program's directory) that loads, as a resource-only module; null when none loads.
HMODULE LoadLocalizedResourceDll(LPCWSTR baseDirectory, LPCWSTR fileName);
// The code of the directory of the last library loaded ("0901", "09", ...), "" before the first.
const std::u16string& ChosenLanguageCode();
// The failure list of the last load.
const ResourceLoadFailure* ResourceLoadFailures();
// The system's text for error 1815, a blank line and one "<path>   : <reason>" line per failure.
std::u16string ResourceLoadErrorText();
// A warning box with that text, without owner.
void ShowResourceLoadError(LPCWSTR caption);
// A localized copy of an ordinary file below the program's directory (the locales' Res<code>
// directories, then the directory itself); empty when none exists.
std::u16string FindLocalizedFile(LPCWSTR fileName);

// The language code of a language id: primary and sublanguage as two lower-case hex digits each.
std::u16string LanguageCodeOf(WORD langId);

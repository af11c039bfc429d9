// Which language resource library and help file a program uses: the user's language, then its
// neutral and default forms, language neutral and English, named <prefix><langid>.DLL / .HLP.
#pragma once
#include "winrt/libloader.h"
#include <cstdint>
#include <functional>
#include <string>

namespace langchooser {

// The language to try first: the user's interface language, replaced by the registry value of HKLM
// Software\Talvex\Locales named after the program's file, then by "KVGLocale".
uint16_t GetPreferredLanguage(const char* valueName);
uint16_t GetPreferredLanguage(const char16_t* valueName);

// The candidate of attempt index; 0xFFFF when there are no more.
uint16_t NextLanguageCandidate(int index, uint16_t language);

// The caller's prefix, else the module's file name, cut to four characters and at a dot.
std::string LanguagePrefix(const std::string& prefix, const std::string& moduleFile);

// Loads a library by full path for its resources only.
using LibraryLoader = std::function<HMODULE(const std::string& path)>;
HMODULE LoadResourceLibrary(const std::string& path);

// The search itself, for a module of that full path.  Libraries are taken only from the module's
// own directory: a same-named file elsewhere on the library search path is never loaded.
bool ChooseLanguageLibrary(HMODULE* library, const std::string& modulePath, const std::string& prefix,
                           const LibraryLoader& load = LoadResourceLibrary);

// moduleName: the module whose file name and directory are used; null is the program.
BOOL LoadLanguageResourceDll(HMODULE* library, const char* moduleName, const char* prefix);
BOOL LoadLanguageResourceDll(HMODULE* library, const char16_t* moduleName, const char16_t* prefix);
// The form that says so when no library loads ("Program Error"); `show` shows the message.
using ErrorBox = std::function<void(const std::string& caption, const std::string& text)>;
BOOL LoadLanguageResourceDll(HMODULE* library, const char16_t* moduleName, const char16_t* prefix,
                             const ErrorBox& show);

// The help file's path into buffer (capacity characters with the terminator); TRUE when it exists.
// Nothing found gives "<prefix>*.hlp" and FALSE.
BOOL FindLanguageHelpFile(char* buffer, unsigned capacity, const char* moduleName, const char* prefix);
BOOL FindLanguageHelpFile(char16_t* buffer, unsigned capacity, const char16_t* moduleName,
                          const char16_t* prefix);
// The search for a module of that full path.
bool ChooseHelpFile(std::string& path, const std::string& modulePath, const std::string& prefix);

} // namespace langchooser

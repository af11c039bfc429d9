// The language chooser's search for libraries and help files.
#include "viewers/langchooser/langchooser.h"
#include "viewers/langchooser/user_language.h"
#include "plutf/utf.h"
#include "winrt/registry.h"
#include "winrt/resources.h"
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace langchooser {

namespace {

// Decodes one code point at a time and appends it as one or two UTF-16 units.
std::u16string Wide(const std::string& text) {
    std::u16string out;
    std::string_view rest = text;
    while (!rest.empty()) {
        char32_t cp = 0;
        size_t used = plutf::DecodeUtf8(rest, &cp);
        plutf::AppendUtf16(out, cp);
        // A decoder result of 0 bytes still moves on by one; otherwise the loop would never end.
        rest.remove_prefix(used == 0 ? 1 : used);
    }
    return out;
}

std::string Narrow(const char16_t* text) {
    return text == nullptr ? std::string() : plutf::Utf8FromUtf16(text);
}

// The module's full path; the program for a null name, empty when the module is not loaded.
std::string ModulePath(const char* moduleName) {
    HMODULE module = moduleName == nullptr ? nullptr : GetModuleHandleA(moduleName);
    if (moduleName != nullptr && module == nullptr) {
        return {};
    }
    char path[260] = {};
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // When the path fills the whole buffer it was cut, and only the first 259 characters are kept.
    return std::string(path, n >= sizeof path ? sizeof path - 1 : n);
}

std::string FileOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string DirectoryOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// The language is written as four lower-case hex digits: prefix "LogD", 0x409 and ".DLL" give
// "LogD0409.DLL".
std::string CandidateName(const std::string& prefix, uint16_t language, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "%04x%s", language, extension);
    return prefix + name;
}

// On failure language keeps its old value, so callers can lay one lookup over another. Data longer
// than four bytes counts as a failure too.
bool ReadLanguageValue(HKEY key, const char* name, uint16_t& language) {
    BYTE data[4] = {};
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS) {
        return false;
    }
    // The low byte comes first: the bytes 09 04 00 00 give 0x0409. Data shorter than two bytes is
    // filled up by the zeros of the array.
    language = static_cast<uint16_t>(data[0] | (data[1] << 8));
    return true;
}

// The capacity includes the terminator, so 8 keeps at most 7 bytes; with capacity 0 the buffer is
// not touched.
void CopyOut(char* buffer, unsigned capacity, const std::string& text) {
    if (capacity == 0) {
        return;
    }
    size_t n = std::min<size_t>(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void CopyOut(char16_t* buffer, unsigned capacity, const std::string& text) {
    if (capacity == 0) {
        return;
    }
    // Converted before the cut, because the capacity counts UTF-16 units here and not bytes.
    std::u16string wide = Wide(text);
    size_t n = std::min<size_t>(wide.size(), capacity - 1);
    std::copy_n(wide.begin(), n, buffer);
    buffer[n] = u'\0';
}

} // namespace

// Later lookups win. The user's interface language is the starting value, the value named by the
// caller replaces it, and "KVGLocale", when present, replaces both.
uint16_t GetPreferredLanguage(const char* valueName) {
    uint16_t language = UserUiLanguage();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Talvex\\Locales", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        if (valueName != nullptr) {
            ReadLanguageValue(key, valueName, language);
        }
        ReadLanguageValue(key, "KVGLocale", language);
        RegCloseKey(key);
    }
    return language;
}

uint16_t GetPreferredLanguage(const char16_t* valueName) {
    const std::string name = Narrow(valueName);
    // Null is passed on as null, so that the lookup by name is skipped and not made with an empty
    // name.
    return GetPreferredLanguage(valueName == nullptr ? nullptr : name.c_str());
}

// Runs from the most specific language to the most general. For 0x0C07 the candidates are 0x0C07,
// 0x0007, 0x0407, 0 and 0x0409; 0xFFFF then marks the end of the list.
uint16_t NextLanguageCandidate(int index, uint16_t language) {
    switch (index) {
    case 0:
        return language;
    case 1:
        // The low ten bits hold the primary language; the mask drops the sublanguage above them.
        return language & 0x3FF;
    case 2:
        // Sublanguage 1, the default one, sits just above the ten bits: 1 << 10 is 0x400.
        return (language & 0x3FF) | 0x400;
    case 3:
        return 0;
    case 4:
        // United States English is the last resort.
        return 0x409;
    default:
        return 0xFFFF;
    }
}

std::string LanguagePrefix(const std::string& prefix, const std::string& moduleFile) {
    std::string cut = (prefix.empty() ? moduleFile : prefix).substr(0, 4);
    // "LogDesk.exe" gives "LogD", while "ab.exe" is first cut to "ab.e" and then to "ab". Without
    // a dot, find returns npos and the cut text stays whole.
    return cut.substr(0, cut.find('.'));
}

HMODULE LoadResourceLibrary(const std::string& path) {
    // Resources only: no code of a language library runs in the program.
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// Calls `attempt` with the directory and name of each candidate in order until it returns true.
bool ForEachCandidate(const std::string& modulePath, const std::string& prefix, const char* extension,
                      const std::function<bool(const std::string&, const std::string&)>& attempt) {
    const std::string file = FileOf(modulePath);
    const std::string directory = DirectoryOf(modulePath);
    const std::string cut = LanguagePrefix(prefix, file);
    // The module's file name, extension included, serves as the name of its registry value.
    const uint16_t language = GetPreferredLanguage(file.c_str());
    // The loop has no bound of its own and relies on the 0xFFFF mark. Repeated candidates are not
    // filtered out: for 0x0409 the same name comes up three times, which costs only time.
    for (int i = 0;; ++i) {
        uint16_t candidate = NextLanguageCandidate(i, language);
        if (candidate == 0xFFFF) {
            return false;
        }
        if (attempt(directory, CandidateName(cut, candidate, extension))) {
            return true;
        }
    }
}

bool ChooseLanguageLibrary(HMODULE* library, const std::string& modulePath, const std::string& prefix,
                           const LibraryLoader& load) {
    *library = nullptr;
    // By full path only: a bare name would go through the library search, where any folder on it
    // could supply a library of that name.
    return ForEachCandidate(modulePath, prefix, ".DLL",
                            [&](const std::string& directory, const std::string& name) {
                                *library = load(directory + "/" + name);
                                // The first library that loads ends the search. When none does,
                                // the last failed load leaves null in *library.
                                return *library != nullptr;
                            });
}

BOOL LoadLanguageResourceDll(HMODULE* library, const char* moduleName, const char* prefix) {
    *library = nullptr;
    const std::string path = ModulePath(moduleName);
    // With an empty path the directory would be empty too, and "/" plus the name would look in the
    // root folder.
    if (path.empty()) {
        return FALSE;
    }
    return ChooseLanguageLibrary(library, path, prefix == nullptr ? "" : prefix) ? TRUE : FALSE;
}

BOOL LoadLanguageResourceDll(HMODULE* library, const char16_t* moduleName, const char16_t* prefix) {
    const std::string module = Narrow(moduleName), cut = Narrow(prefix);
    // A null module name has to stay null, since it stands for the program. A null prefix may
    // become empty, as both mean that the prefix is taken from the module's file name.
    return LoadLanguageResourceDll(library, moduleName == nullptr ? nullptr : module.c_str(), cut.c_str());
}

BOOL LoadLanguageResourceDll(HMODULE* library, const char16_t* moduleName, const char16_t* prefix,
                             const ErrorBox& show) {
    if (LoadLanguageResourceDll(library, moduleName, prefix)) {
        return TRUE;
    }
    const std::string cut = LanguagePrefix(Narrow(prefix), FileOf(ModulePath(nullptr)));
    // An empty show is allowed; the failure is then reported by the return value alone. With the
    // prefix "LogD" the text ends in "LogD*.dll."
    if (show) {
        show("Program Error", "Unable to load language resource file: " + cut + "*.dll.");
    }
    return FALSE;
}

// Each candidate is tried in two places before the next language has its turn: first as a bare
// name, which means the current directory, then in the module's directory. The path handed back is
// therefore relative in the first case.
bool ChooseHelpFile(std::string& path, const std::string& modulePath, const std::string& prefix) {
    bool found = ForEachCandidate(modulePath, prefix, ".HLP",
                                  [&](const std::string& directory, const std::string& name) {
                                      // The overload with an error code does not throw; a file
                                      // that cannot be checked counts as not found.
                                      std::error_code ec;
                                      if (std::filesystem::is_regular_file(name, ec)) {
                                          path = name;
                                          return true;
                                      }
                                      if (std::filesystem::is_regular_file(directory + "/" + name, ec)) {
                                          path = directory + "/" + name;
                                          return true;
                                      }
                                      return false;
                                  });
    if (!found) {
        // A failed search still sets path, to a pattern such as "LogD*.hlp".
        path = LanguagePrefix(prefix, FileOf(modulePath)) + "*.hlp";
    }
    return found;
}

BOOL FindLanguageHelpFile(char* buffer, unsigned capacity, const char* moduleName, const char* prefix) {
    std::string path;
    bool found = ChooseHelpFile(path, ModulePath(moduleName), prefix == nullptr ? "" : prefix);
    // Copied whether or not a file was found, so on FALSE the buffer holds the pattern and not a
    // file name.
    CopyOut(buffer, capacity, path);
    return found ? TRUE : FALSE;
}

// Same search as the narrow form, with the names converted to UTF-8 on the way in and the path
// back to UTF-16 on the way out; the capacity counts wide characters.
BOOL FindLanguageHelpFile(char16_t* buffer, unsigned capacity, const char16_t* moduleName,
                          const char16_t* prefix) {
    std::string path;
    const std::string module = Narrow(moduleName);
    bool found =
        ChooseHelpFile(path, ModulePath(moduleName == nullptr ? nullptr : module.c_str()), Narrow(prefix));
    CopyOut(buffer, capacity, path);
    return found ? TRUE : FALSE;
}

} // namespace langchooser

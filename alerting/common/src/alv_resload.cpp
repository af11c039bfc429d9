// Choosing and loading a language resource library from the Res<code> directories.
#include <cstdio>
#include <functional>
#include <vector>
#include "alerting/common/include/alvresload.h"
#include "alerting/common/include/alvsystem.h"
#include "winrt/fileapi.h"
#include "winrt/formatmessage.h"
#include "winrt/registry.h"
#include "winrt/resources.h"
#include "winrt/winnls.h"
#include "winrt/winuser.h"

namespace {

// Loads a language library by trying one Res<code> directory after another until LoadLibraryExW
// succeeds. The codes of the registry's preferred language come first; after them come the
// language directories found on disk or, when there are none, codes derived from the locales.
// Attempts holds the base directory and file name for all these tries and writes the two variables
// here: a failure goes into a slot, a success sets the chosen code. The list is emptied at the
// start of each load, so ResourceLoadErrorText describes the latest load and has to be called
// before the next one.
ResourceLoadFailure failures[RESOURCE_LOAD_FAILURE_SLOTS];
std::u16string chosenCode;

// The result points into text, so it is valid only while that string lives unchanged. A temporary
// such as the result of Join lasts to the end of the full expression, which is enough for a call
// argument.
LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

// Cuts the executable's own path at its last separator; empty when the path cannot be had or has
// no separator.
std::u16string ProgramDirectory() {
    WCHAR path[1024];
    DWORD n = GetModuleFileNameW(nullptr, path, 1024);
    std::u16string whole(reinterpret_cast<const char16_t*>(path), n);
    size_t cut = whole.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : whole.substr(0, cut);
}

std::u16string Join(const std::u16string& directory, const std::u16string& name) {
    // One backslash anywhere in the directory selects the backslash: "C:\app" and "Res09" give
    // "C:\app\Res09". A directory without one, such as "/opt/app", is joined with a forward slash.
    char16_t separator = directory.find(u'\\') != std::u16string::npos ? u'\\' : u'/';
    return directory + separator + name;
}

std::u16string PreferredLanguage() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(u"Software\\Kelvara Group\\Trisk\\Shared Components"), 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    // The query may fill 1024 bytes, which is 512 characters. The 513th stays zero, so the search
    // for the end below finds a terminator even when the stored value has none.
    std::u16string value(513, u'\0');
    DWORD type = 0, size = 1024;
    LSTATUS status = RegQueryValueExW(key, W(u"PreferredLanguage"), nullptr, &type,
                                      reinterpret_cast<LPBYTE>(value.data()), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    value.resize(value.find(u'\0'));
    // Only the lengths of a language code ("09" or "0901") pass. Any other value counts as no
    // preference, and the load goes on with the directories.
    return value.size() == 2 || value.size() == 4 ? value : std::u16string();
}

bool IsHex(char16_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The directories of the base directory matching "RES*" that name a language: 5 or 7 characters,
// hexadecimal after the third; at most 16.
std::vector<std::u16string> ScanLanguageDirectories(const std::u16string& base) {
    std::vector<std::u16string> kept;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(W(Join(base, u"RES*")), &data);
    if (search == INVALID_HANDLE_VALUE)
        return kept;
    do {
        std::u16string name(reinterpret_cast<const char16_t*>(data.cFileName));
        bool hex = name.size() > 3;
        for (size_t i = 3; i < name.size(); ++i)
            hex = hex && IsHex(name[i]);
        // "Res09" has 5 characters and "Res0901" has 7. A plain file with such a name is passed
        // over.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (name.size() == 5 || name.size() == 7) &&
            hex)
            kept.push_back(name);
    } while (kept.size() < 16 && FindNextFileW(search, &data));
    FindClose(search);
    return kept;
}

// One load of the library from a language directory, recording a failure into slot (replacing what
// was there).
class Attempts {
  public:
    Attempts(std::u16string base, std::u16string file) : base_(std::move(base)), file_(std::move(file)) {}

    // Loads as a data file, so no code of the library runs. The returned module belongs to the
    // caller.
    HMODULE Try(const std::u16string& code, int slot) {
        std::u16string path = Join(Join(base_, u"Res" + code), file_);
        HMODULE module = LoadLibraryExW(W(path), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (module) {
            // Set on success alone: after a load that fails everywhere, the code of the earlier
            // library is still there.
            chosenCode = code;
            return module;
        }
        // The table search can try one directory in several passes and so number more than 16
        // tries. From the sixteenth on they share the last slot, which keeps the latest failure.
        ResourceLoadFailure& f =
            failures[slot < RESOURCE_LOAD_FAILURE_SLOTS ? slot : RESOURCE_LOAD_FAILURE_SLOTS - 1];
        f.path = path;
        f.error = SystemErrorText(GetLastError());
        return nullptr;
    }
    // The tries of the preferred language and the directory table, numbered from 0.
    HMODULE Next(const std::u16string& code) { return Try(code, numbered_++); }

  private:
    std::u16string base_, file_;
    int numbered_ = 0;
};

// The four directories of a language id, in order.
std::vector<std::u16string> LocaleCodes(WORD langId) {
    std::u16string code = LanguageCodeOf(langId);
    std::u16string pp = code.substr(0, 2), ss = code.substr(2);
    std::vector<std::u16string> codes = {code, pp + u"00", pp};
    // Language id 0x0809 gives "0902", "0900", "09" and then "0901". For 0x0409 the first code is
    // already "0901", so there are three.
    if (ss != u"01")
        codes.push_back(pp + u"01");
    return codes;
}

// The slots here are fixed per locale and start at 0 again, so these failures replace those that
// the preferred language left in the same slots.
HMODULE LocaleFallbacks(Attempts& attempts) {
    LCID thread = GetThreadLocale(), user = GetUserDefaultLCID(), system = GetSystemDefaultLCID();
    std::vector<std::pair<LCID, int>> locales = {{thread, 0}};
    LCID last = thread;
    // A locale is left out when it equals the one listed just before it. Its slots then stay
    // unused, so a slot number still tells which locale failed.
    if (user != thread)
        locales.push_back({user, 2}), last = user;
    if (system != last)
        locales.push_back({system, 4});
    locales.push_back({0, 6});
    locales.push_back({1033, 8});
    for (const auto& [locale, slot] : locales) {
        std::vector<std::u16string> codes = LocaleCodes(LANGIDFROMLCID(locale));
        // The first three codes share a slot, in which the failure of the third remains; the
        // fourth has the next slot. The highest slot used is 8, as 1033 has no fourth code.
        for (size_t i = 0; i < codes.size(); ++i)
            if (HMODULE module = attempts.Try(codes[i], i < 3 ? slot : slot + 1))
                return module;
    }
    return nullptr;
}

// Needs at least one directory in kept. The order of the tries is the order of the passes below,
// and within a pass the order in which the search returned the directories.
HMODULE FromDirectoryTable(Attempts& attempts, const std::vector<std::u16string>& kept) {
    std::vector<std::u16string> codes;
    for (const std::u16string& name : kept)
        codes.push_back(name.substr(3));
    const std::u16string* english = nullptr;
    // The pointer refers to an element of codes, so codes must not grow or shrink after this loop.
    for (const std::u16string& code : codes)
        if (!english && code.rfind(u"09", 0) == 0)
            english = &code;
    // A single installed language is used whatever the locales say.
    if (codes.size() == 1)
        return attempts.Next(codes[0]);
    // With English and one other language, the other one is taken as the wanted one and English is
    // the fallback. The thread's locale is not asked.
    if (codes.size() == 2 && english) {
        const std::u16string& other = english == &codes[0] ? codes[1] : codes[0];
        if (HMODULE module = attempts.Next(other))
            return module;
        return attempts.Next(*english);
    }
    // The passes go from exact to loose. With thread locale 0x0809 the code is "0902": a directory
    // "Res0902" wins, then any that starts with "09", then the first English one, then whatever
    // loads.
    std::u16string thread = LanguageCodeOf(LANGIDFROMLCID(GetThreadLocale()));
    for (const std::u16string& code : codes)
        if (code.size() >= 4 && code.compare(0, 4, thread) == 0)
            if (HMODULE module = attempts.Next(code))
                return module;
    for (const std::u16string& code : codes)
        if (code.compare(0, 2, thread, 0, 2) == 0)
            if (HMODULE module = attempts.Next(code))
                return module;
    if (english)
        if (HMODULE module = attempts.Next(*english))
            return module;
    for (const std::u16string& code : codes)
        if (HMODULE module = attempts.Next(code))
            return module;
    return nullptr;
}

} // namespace

std::u16string LanguageCodeOf(WORD langId) {
    char code[8];
    // The low ten bits are the primary language and the bits above them the sublanguage: 0x0c07
    // gives 7 and 3, so "0703".
    std::snprintf(code, sizeof code, "%02x%02x", langId & 0x3ff, langId >> 10);
    return std::u16string(code, code + 4);
}

HMODULE LoadLocalizedResourceDll(LPCWSTR baseDirectory, LPCWSTR fileName) {
    for (ResourceLoadFailure& f : failures)
        f = {};
    std::u16string preferred = PreferredLanguage();
    std::u16string base = baseDirectory && *baseDirectory
                              ? std::u16string(reinterpret_cast<const char16_t*>(baseDirectory))
                              : ProgramDirectory();
    Attempts attempts(
        base, reinterpret_cast<const char16_t*>(fileName ? fileName : reinterpret_cast<LPCWSTR>(u"")));
    // A preference of "0902" tries 0902, 09, 0900 and 0901; one of "09" tries 09, 0900 and 0901.
    if (!preferred.empty()) {
        std::u16string pp = preferred.substr(0, 2);
        std::vector<std::u16string> codes = {preferred};
        if (preferred.size() == 4)
            codes.push_back(pp);
        codes.push_back(pp + u"00");
        codes.push_back(pp + u"01");
        for (const std::u16string& code : codes)
            if (HMODULE module = attempts.Next(code))
                return module;
    }
    std::vector<std::u16string> kept = ScanLanguageDirectories(base);
    // The locales are used only when no language directory exists. When some exist but none loads,
    // the result is null without a locale search.
    if (kept.empty())
        return LocaleFallbacks(attempts);
    return FromDirectoryTable(attempts, kept);
}

const std::u16string& ChosenLanguageCode() {
    return chosenCode;
}

const ResourceLoadFailure* ResourceLoadFailures() {
    return failures;
}

std::u16string ResourceLoadErrorText() {
    std::u16string text = SystemErrorText(ERROR_RESOURCE_LANG_NOT_FOUND) + u"\r\n\r\n";
    // Unused slots can lie between used ones, so the loop goes through the whole list and does not
    // stop at the first empty path.
    for (const ResourceLoadFailure& f : failures)
        if (!f.path.empty())
            text += f.path + u"   : " + f.error + u"\r\n";
    return text;
}

void ShowResourceLoadError(LPCWSTR caption) {
    std::u16string text = ResourceLoadErrorText();
    MessageBoxW(nullptr, W(text), caption, MB_OK | MB_ICONWARNING);
}

// Tests for existence only and changes neither the failure list nor the chosen code. Equal locales
// are not filtered out; they just repeat the same tests.
std::u16string FindLocalizedFile(LPCWSTR fileName) {
    std::u16string program = ProgramDirectory();
    std::u16string file(
        reinterpret_cast<const char16_t*>(fileName ? fileName : reinterpret_cast<LPCWSTR>(u"")));
    for (LCID locale : {GetThreadLocale(), GetUserDefaultLCID(), GetSystemDefaultLCID(), LCID{0}, LCID{1033}})
        for (const std::u16string& code : LocaleCodes(LANGIDFROMLCID(locale))) {
            std::u16string path = Join(Join(program, u"Res" + code), file);
            if (GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES)
                return path;
        }
    std::u16string path = Join(program, file);
    return GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES ? path : std::u16string();
}

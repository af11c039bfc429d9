// The Windows directory under the instance's root, and ini values by section and key.
#include "winrt/profile.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include "file_path.h"
#include "plutf/utf.h"
#include "profile_text.h"
#include "root.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"

namespace {

// Answers where the Windows and system directories are, and reads and writes single ini values in
// files. The work is done on narrow strings: the W functions convert at their edges, the A
// functions pass their bytes through. A read finds the path, loads the whole file and searches its
// text, so each query sees the file as it is then; a write edits that text and replaces the file.
// Directory queries return the size needed when the buffer is too small, while ini strings are cut
// to fit.
std::u16string Wide(const std::string& text) {
    std::u16string out;
    size_t at = 0;
    while (at < text.size()) {
        char32_t cp = 0;
        size_t used = plutf::DecodeUtf8(std::string_view(text).substr(at), &cp);
        plutf::AppendUtf16(out, cp);
        // Steps at least one byte even when the decoder used none, so the loop always ends.
        at += used > 0 ? used : 1;
    }
    return out;
}

// Null becomes an empty string, so a caller for whom the two differ must test the pointer itself.
std::string Narrow(LPCWSTR text) {
    if (text == nullptr)
        return {};
    std::u16string_view view(text);
    return plutf::Utf8FromUtf16(view);
}

std::string WindowsDirectory();

// The file an ini name stands for: a name without a directory lies in the Windows directory.
bool IniPath(const std::string& file, std::string* path) {
    // A colon counts as well, so "C:app.ini" goes to the path resolver, while plain "app.ini" is
    // looked up in the Windows directory without regard to case.
    if (file.find_first_of("\\/:") == std::string::npos) {
        std::string dir = WindowsDirectory();
        if (dir.empty())
            return false;
        *path = winrt::path::ResolveNoCase(dir + "/" + file);
        return true;
    }
    return winrt::path::Resolve(file.c_str(), path);
}

bool ReadText(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // One read of the whole file: a rule file of many sections is read once per value.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // A stream that cannot tell its position reports -1, which must not reach the resize.
    if (size < 0)
        return false;
    text->resize(static_cast<size_t>(size));
    in.read(text->data(), size);
    // Keeps only what was really read, in case the file became shorter after it was measured.
    text->resize(static_cast<size_t>(in.gcount()));
    return true;
}

// The value, or false when the file, the section or the key is missing.
bool ReadValue(const std::string& file, const std::string& section, const std::string& key,
               std::string* value) {
    std::string path, text;
    if (!IniPath(file, &path) || !ReadText(path, &text))
        return false;
    return winrt::profile::FindValue(text, section, key, value);
}

// Sets or removes a key (null key: the whole section) and writes the file through a temporary
// one, so a reader never sees it half written.
BOOL WriteValue(const std::string& file, const std::string& section, const char* key,
                const std::string* value) {
    std::string path, text;
    if (!IniPath(file, &path))
        return FALSE;
    // The result is not needed: a missing file leaves the text empty, and the write then creates
    // it.
    ReadText(path, &text);
    text = key == nullptr ? winrt::profile::RemoveSection(text, section)
                          : winrt::profile::SetValue(text, section, key, value);
    // The temporary file lies beside the target, so the rename stays within one file system and
    // replaces the file in one step.
    std::string temp = path + ".tmp";
    {
        // The block closes the stream before the rename. The flush is tested because a failed
        // write may show only when the buffer goes out.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

// A decimal number as the Windows reader takes it: leading blanks, a sign, digits up to the first
// other character; 0 when no digit comes.
UINT ParseInt(const std::string& value) {
    // " -12abc" gives 4294967284, which is -12 when taken as an int; "0x10" gives 0, as the digits
    // end at the x. The arithmetic is unsigned, so a number too large wraps around.
    size_t at = value.find_first_not_of(" \t");
    if (at == std::string::npos)
        return 0;
    bool negative = value[at] == '-';
    if (value[at] == '-' || value[at] == '+')
        ++at;
    UINT n = 0;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
        n = n * 10 + static_cast<UINT>(value[at] - '0');
    return negative ? 0u - n : n;
}

// Creates the directory on first use, open to its owner only, and takes one that exists as
// success. Only the last level is made, so the root itself must exist. Empty means failure, which
// the callers turn into ERROR_PATH_NOT_FOUND or a failed lookup.
std::string WindowsDirectory() {
    std::string root = winrt::Root();
    if (root.empty())
        return {};
    std::string dir = root + (root.back() == '/' ? "" : "/") + "windows";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return dir;
}

// "system32" under the Windows directory, created when missing.
std::string SystemDirectory() {
    // Must come first, because mkdir makes one level and "windows" has to be there before
    // "system32".
    std::string dir = WindowsDirectory();
    if (dir.empty())
        return {};
    dir += "/system32";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return dir;
}

// The result has two meanings. For a text of 10 characters, a size of 11 copies it and returns 10,
// without the terminator; a size of 10 leaves the buffer alone and returns 11, the size to ask
// with next.
template <typename Char, typename Text> UINT CopyOut(const Text& text, Char* buffer, UINT size) {
    if (buffer == nullptr || size <= text.size())
        return static_cast<UINT>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<UINT>(text.size());
}

// Cuts the text instead of refusing it: "hello" with a size of 4 stores "hel" and returns 3. Size
// 0 has to be ruled out first, since size - 1 would wrap to a huge count.
template <typename Char, typename Text> DWORD CopyCut(const Text& text, Char* buffer, DWORD size) {
    if (buffer == nullptr || size == 0)
        return 0;
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

} // namespace

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    std::string dir = WindowsDirectory();
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    // Converted before it is measured, so the sizes count UTF-16 units and not UTF-8 bytes.
    return CopyOut(Wide(dir), buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    std::string dir = WindowsDirectory();
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyOut(dir, buffer, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    std::string dir = SystemDirectory();
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyOut(dir, buffer, size);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    std::string dir = SystemDirectory();
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyOut(Wide(dir), buffer, size);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
    std::string value;
    // A null section, key or file name leads straight to the default without a file being opened;
    // a null default then gives an empty string.
    if (section == nullptr || key == nullptr || fileName == nullptr ||
        !ReadValue(fileName, section, key, &value))
        value = def != nullptr ? def : "";
    return CopyCut(value, buffer, size);
}

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName) {
    std::string value;
    if (section == nullptr || key == nullptr || fileName == nullptr ||
        !ReadValue(Narrow(fileName), Narrow(section), Narrow(key), &value))
        value = Narrow(def);
    return CopyCut(Wide(value), buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int def, LPCWSTR fileName) {
    std::string value;
    // The default stands only for a missing value. One that is found but has no leading digits
    // gives 0 from ParseInt.
    if (section == nullptr || key == nullptr || fileName == nullptr ||
        !ReadValue(Narrow(fileName), Narrow(section), Narrow(key), &value))
        return static_cast<UINT>(def);
    return ParseInt(value);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int def, LPCSTR fileName) {
    std::string value;
    if (section == nullptr || key == nullptr || fileName == nullptr ||
        !ReadValue(fileName, section, key, &value))
        return static_cast<UINT>(def);
    return ParseInt(value);
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
    if (section == nullptr || fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Narrow turns null into an empty string, so the original pointers decide below what is passed
    // on as null: a null key removes the section, a null value the key. The named strings also
    // keep the pointers valid during the call.
    std::string narrowKey = Narrow(key), narrowValue = Narrow(value);
    return WriteValue(Narrow(fileName), Narrow(section), key != nullptr ? narrowKey.c_str() : nullptr,
                      value != nullptr ? &narrowValue : nullptr);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (section == nullptr || fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string narrowValue = value != nullptr ? value : "";
    // The key goes through as it is, null included, and a null value stays distinct from an empty
    // one.
    return WriteValue(fileName, section, key, value != nullptr ? &narrowValue : nullptr);
}

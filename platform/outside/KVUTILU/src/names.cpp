// The name and path checks of the utility library, and the operating-system kind.
#include <string>
#include "kvutilu.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"

// Checks and takes apart names and paths as plain text; UTIL_NameIsDirectory alone asks the file
// system. Most functions first copy the argument through Text, which turns null into an empty
// string, so null fails the checks like an empty name. Results that go to a caller's buffer pass
// through Put, which refuses a buffer that is too small instead of cutting the text. The notify
// and browse calls at the end only set the last error and return 0.
#define KVUTILU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::u16string Text(LPCWSTR text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

std::u16string Trimmed(const std::u16string& text) {
    size_t first = text.find_first_not_of(u" \t");
    if (first == std::u16string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(u" \t") - first + 1);
}

// The size counts characters with the closing zero, so OTHER needs 6. On failure the buffer is
// left untouched.
bool Put(const std::u16string& value, LPWSTR buffer, size_t size) {
    if (!buffer || value.size() + 1 > size)
        return false;
    std::copy(value.begin(), value.end(), reinterpret_cast<char16_t*>(buffer));
    buffer[value.size()] = 0;
    return true;
}

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

} // namespace

KVUTILU_EXPORT BOOL UTIL_NameValidateItem(LPCWSTR name, DWORD flags) {
    std::u16string text = Text(name);
    if (Trimmed(text).empty() || text.size() > 1024)
        return FALSE;
    // This bit alone selects the program rules; other flags fall through to the host rules.
    if (flags & UTIL_NAME_PROGRAM) {
        for (size_t i = 0; i < text.size(); ++i) {
            char16_t c = text[i];
            // Blanks pass here, as in C:\Program Files, while the host rules below refuse them.
            if (c < 0x20 || std::u16string(u"\"<>|*?").find(c) != std::u16string::npos)
                return FALSE;
            // A colon fits only after a drive letter: a:b:c fails at index 3.
            if (c == u':' && i != 1)
                return FALSE;
        }
        // A closing separator would name a folder, not a program file.
        return text.back() != u'\\' && text.back() != u'/';
    }
    // A host name, with the leading backslashes of a UNC name and, for printers, one share part.
    if (text.find_first_not_of(u'\\') == std::u16string::npos)
        return FALSE;
    for (char16_t c : text)
        if (c <= 0x20 || std::u16string(u"\"<>|*?/:;,=+[]").find(c) != std::u16string::npos)
            return FALSE;
    return TRUE;
}

KVUTILU_EXPORT BOOL UTIL_NameIsDevice(LPCWSTR name) {
    std::u16string text = Text(name);
    // When nothing but backslashes is left, the search gives npos and min turns it into the
    // length, so substr yields an empty text instead of throwing.
    text = text.substr(std::min(text.size(), text.find_first_not_of(u'\\')));
    text = text.substr(0, text.find(u'.'));
    for (char16_t& c : text)
        c = Upper(c);
    if (text == u"CON" || text == u"PRN" || text == u"AUX" || text == u"NUL")
        return TRUE;
    // The exact length of 4 keeps COM10 out, and the digit range keeps COM0 out.
    return text.size() == 4 && (text.compare(0, 3, u"COM") == 0 || text.compare(0, 3, u"LPT") == 0) &&
           text[3] >= u'1' && text[3] <= u'9';
}

KVUTILU_EXPORT BOOL UTIL_NameHasDriveLetter(LPCWSTR path) {
    std::u16string text = Text(path);
    if (!text.empty() && text[0] == u'/')
        return TRUE;
    return text.size() >= 2 &&
           ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z')) && text[1] == u':';
}

KVUTILU_EXPORT BOOL UTIL_NameIsUNCPath(LPCWSTR path) {
    std::u16string text = Text(path);
    return text.size() > 2 && text[0] == u'\\' && text[1] == u'\\' && text[2] != u'\\';
}

// The result points into the caller's string and lives only as long as it does. \\SRV without a
// share gives the empty end of the string; null comes back as null.
KVUTILU_EXPORT LPCWSTR UTIL_NameStripServerNameFromUNCPath(LPCWSTR path) {
    if (!UTIL_NameIsUNCPath(path))
        return path;
    LPCWSTR p = path + 2;
    while (*p && *p != u'\\')
        ++p;
    return p;
}

KVUTILU_EXPORT BOOL UTIL_NameReturnServerName(LPCWSTR path, DWORD size, LPWSTR buffer) {
    std::u16string text = Text(path);
    size_t start = text.find_first_not_of(u" \t\"");
    if (start == std::u16string::npos)
        return FALSE;
    text = text.substr(start);
    if (!UTIL_NameIsUNCPath(reinterpret_cast<LPCWSTR>(text.c_str())))
        return FALSE;
    // The search starts behind the two leading backslashes. In \\OTHER\share it stops at 7, so 5
    // characters from index 2 are the server.
    size_t end = text.find_first_of(u"\\ \t\"", 2);
    return Put(text.substr(2, end == std::u16string::npos ? std::u16string::npos : end - 2), buffer, size);
}

KVUTILU_EXPORT BOOL UTIL_NameIsDirectory(LPCWSTR path) {
    DWORD attributes = GetFileAttributesW(path);
    // The failure value has all bits set, the directory bit too, so it must be ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

KVUTILU_EXPORT BOOL UTIL_NameReturnFirstFile(LPCWSTR commandLine, LPWSTR buffer) {
    std::u16string text = Trimmed(Text(commandLine));
    std::u16string first;
    if (!text.empty() && text[0] == u'"') {
        size_t close = text.find(u'"', 1);
        if (close == std::u16string::npos)
            return FALSE;
        first = text.substr(1, close - 1);
    } else {
        first = text.substr(0, text.find_first_of(u" \t"));
    }
    // An empty pair of quotes counts as no file. The fixed 1025 is the buffer size the caller must
    // provide: 1024 characters and the zero.
    return !first.empty() && Put(first, buffer, 1025);
}

KVUTILU_EXPORT DWORD UTIL_GetOsVersion(void) {
    return UTIL_OS_NT;
}

KVUTILU_EXPORT int UTIL_NotifyUser(UtilNotifyRequest*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

KVUTILU_EXPORT BOOL UTIL_LocalBrowse(UtilBrowseRequest*, int) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

KVUTILU_EXPORT BOOL UTIL_RemoteBrowseEx(UtilBrowseRequest*, int) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

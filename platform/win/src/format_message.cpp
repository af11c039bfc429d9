// FormatMessage: finding the text (a string, a module's message table, the system's) and expanding
// its inserts.
#include "file_text.h"
#include "system_messages.h"
#include "winrt/formatmessage.h"
#include "winrt/messagetable.h"
#include "winrt/winerror.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The i-th argument (0-based), pointer-sized as the original platform passes them.
class Arguments {
  public:
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the caller's pointer is not a va_list at all but the
    // address of an array, so the flag decides how list_ may be read.
    Arguments(DWORD flags, va_list* list) : array_(flags & FORMAT_MESSAGE_ARGUMENT_ARRAY), list_(list) {}
    // A va_list can only be read forwards, while inserts may come in any order or repeat. Values
    // are therefore kept in read_: for "%2 %1" the first call reads two arguments and the second
    // is answered from the vector. The number of arguments passed is unknown here; only a null
    // list is reported as missing.
    bool Get(size_t i, uintptr_t& value) {
        if (!list_)
            return false;
        if (array_) {
            value = reinterpret_cast<const uintptr_t*>(list_)[i];
            return true;
        }
        while (read_.size() <= i)
            read_.push_back(va_arg(*list_, uintptr_t));
        value = read_[i];
        return true;
    }

  private:
    bool array_;
    va_list* list_;
    std::vector<uintptr_t> read_;
};

// Expands the inserts; false (ERROR_INVALID_PARAMETER) for an insert without its argument.
template <class Char> bool Expand(const std::string& text, DWORD flags, Arguments& args, std::string& out) {
    bool ignore = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
    // Only the full mask has an effect; other widths in these bits leave the line breaks as they
    // are.
    bool oneLine = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (oneLine && (c == '\r' || c == '\n')) {
            // A "\r\n" pair gives a single space: the '\r' is dropped because '\n' follows, and
            // the '\n' writes the space.
            if (c == '\n' || (i + 1 < text.size() && text[i + 1] != '\n'))
                out += ' ';
            continue;
        }
        // A '%' at the very end has nothing to introduce and is copied.
        if (c != '%' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char next = text[i + 1];
        // Only the '%' is copied here; the digit and any "!format!" follow as ordinary characters,
        // so "%1!d!" comes out unchanged. "%n" and "%0" are still expanded.
        if (ignore && std::isdigit(static_cast<unsigned char>(next)) && next != '0') {
            out += c;
            continue;
        }
        ++i;
        if (next == 'n') {
            out += "\r\n";
        } else if (next == '0') {
            // "%0" ends the message: what follows is dropped and the expansion counts as
            // successful.
            return true;
        } else if (std::isdigit(static_cast<unsigned char>(next))) {
            size_t number = static_cast<size_t>(next - '0');
            // At most two digits belong to the number, so "%123" is insert 12 followed by the
            // character '3'.
            if (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))
                number = number * 10 + static_cast<size_t>(text[++i] - '0');
            std::string format = "s";
            if (i + 1 < text.size() && text[i + 1] == '!') {
                // For "%1!08X!" the format becomes "08X" and i moves to the closing mark, which
                // the loop then steps over. Without a closing mark the whole expansion fails.
                size_t end = text.find('!', i + 2);
                if (end == std::string::npos)
                    return false;
                format = text.substr(i + 2, end - i - 2);
                i = end;
            }
            uintptr_t value = 0;
            // number is at least 1, because a leading '0' was handled above, so the subtraction
            // cannot wrap.
            if (!args.Get(number - 1, value))
                return false;
            if (format == "s" || format == "S") {
                if (sizeof(Char) == 1 && format == "s")
                    out += value ? reinterpret_cast<const char*>(value) : "(null)";
                else
                    out += value ? winrt::text::ToUtf8(reinterpret_cast<const WCHAR*>(value)) : "(null)";
            } else {
                char buffer[64];
                std::string spec = "%" + format;
                // Without a size prefix an integer conversion reads 32 bits, so the pointer-sized
                // value is cut to match: 0xFFFFFFFF with "d" prints -1.
                if (format.find('l') == std::string::npos && format.find('I') == std::string::npos)
                    std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<unsigned>(value));
                else
                    std::snprintf(buffer, sizeof buffer,
                                  ("%" + std::string("l") + format.substr(format.size() - 1)).c_str(),
                                  static_cast<unsigned long>(value));
                out += buffer;
            }
        } else {
            out += next; // %% %. %! and the rest stand for themselves
        }
    }
    return true;
}

// The message text of the source the flags name; 0 or the error.
DWORD Lookup(DWORD flags, LPCVOID source, DWORD id, std::string& text, bool wide) {
    // A string source wins over the other sources, and id is not looked at.
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source)
            return ERROR_INVALID_PARAMETER;
        text =
            wide ? winrt::text::ToUtf8(static_cast<const WCHAR*>(source)) : static_cast<const char*>(source);
        return ERROR_SUCCESS;
    }
    // This value stands when no source flag is set, and it also lets the system lookup below run
    // when no module was asked for.
    DWORD error = ERROR_MR_MID_NOT_FOUND;
    if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
        char path[4096];
        DWORD n = GetModuleFileNameA(static_cast<HMODULE>(const_cast<void*>(source)), path, sizeof path);
        // GetModuleFileNameA returns the buffer size when it had to cut the path, and a cut path
        // would name another file.
        if (n == 0 || n >= sizeof path)
            return ERROR_INVALID_HANDLE;
        error = WinRtMessageFromFile(path, id, &text);
        if (error == ERROR_RESOURCE_TYPE_NOT_FOUND)
            error = ERROR_MR_MID_NOT_FOUND;
    }
    // The system's messages are a fallback: a text found in the module is kept.
    if (error != ERROR_SUCCESS && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        // A system code also comes as an HRESULT of the Win32 facility.
        DWORD code = (id & 0xFFFF0000u) == 0x80070000u ? (id & 0xFFFF) : id;
        // For example 0x80070005 is looked up as 5. An unknown code leaves the earlier error in
        // place.
        if (const char* system = winrt::SystemMessage(code)) {
            text = system;
            error = ERROR_SUCCESS;
        }
    }
    return error;
}

// The text stays in a narrow string through lookup and expansion and is converted once at the end,
// so both character types share Expand. Returns the length without the terminator; 0 means failure
// with the last error set.
template <class Char>
DWORD Format(DWORD flags, LPCVOID source, DWORD id, Char* buffer, DWORD size, va_list* arguments) {
    std::string text;
    DWORD error = Lookup(flags, source, id, text, sizeof(Char) != 1);
    std::string out;
    Arguments args(flags, arguments);
    if (error == ERROR_SUCCESS && !Expand<Char>(text, flags, args, out))
        error = ERROR_INVALID_PARAMETER;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    std::basic_string<Char> result;
    if constexpr (sizeof(Char) == 1)
        result = out;
    else
        result = winrt::text::ToUtf16(out);
    // In this mode buffer is really the address of a pointer that receives the new block, and size
    // is the least number of characters to allocate. A 5-character result with size 0 takes 6
    // cells, with size 100 it takes 100.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        size_t cells = std::max<size_t>(result.size() + 1, size);
        auto* memory = static_cast<Char*>(std::calloc(cells, sizeof(Char)));
        if (!memory || !buffer) {
            std::free(memory);
            SetLastError(memory ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        // No terminator is written because calloc has zeroed the block, which has at least one
        // cell more than the text.
        std::memcpy(memory, result.data(), result.size() * sizeof(Char));
        *reinterpret_cast<Char**>(buffer) = memory;
        return static_cast<DWORD>(result.size());
    }
    // The terminator must fit too: 10 characters need a size of 11. Nothing is written when the
    // text is too long.
    if (!buffer || result.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, result.data(), result.size() * sizeof(Char));
    buffer[result.size()] = 0;
    return static_cast<DWORD>(result.size());
}

} // namespace

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD, LPSTR buffer, DWORD size,
                     va_list* arguments) {
    return Format(flags, source, id, buffer, size, arguments);
}

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD, LPWSTR buffer, DWORD size,
                     va_list* arguments) {
    return Format(flags, source, id, buffer, size, arguments);
}

HLOCAL LocalFree(HLOCAL memory) {
    // Must stay the counterpart of the calloc in Format, whose blocks callers release through
    // here. A null pointer is accepted by free.
    std::free(memory);
    return nullptr;
}

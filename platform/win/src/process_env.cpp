// Environment references in texts expanded.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include "file_text.h"
#include "winrt/processenv.h"
#include "winrt/winerror.h"

// Replaces %NAME% references in a text with values from this process's environment. Both entry
// points run the same scan over narrow text; the wide one converts to UTF-8 before it and to
// UTF-16 after it. The result is copied out only when it fits whole, and the count returned
// includes the terminator.
extern char** environ;

namespace {

// The value of a variable whose name equals `name` without regard to case; the exact name first.
std::optional<std::string> Variable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    // No exact match, so the first entry in environment order whose name differs only in case is
    // taken.
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals && winrt::text::EqualNoCase(std::string_view(*entry, equals - *entry), name))
            return std::string(equals + 1);
    }
    return std::nullopt;
}

std::string Expand(const std::string& source) {
    std::string out;
    size_t at = 0;
    while (at < source.size()) {
        size_t open = source.find('%', at);
        // With no opening % this is npos as well, so one test below covers both cases.
        size_t close = open == std::string::npos ? open : source.find('%', open + 1);
        if (close == std::string::npos) {
            out.append(source, at);
            break;
        }
        out.append(source, at, open - at);
        std::string name = source.substr(open + 1, close - open - 1);
        std::optional<std::string> value = name.empty() ? std::nullopt : Variable(name);
        if (value) {
            // The value is appended and not scanned again, so a % inside it stays as it is.
            out += *value;
            at = close + 1;
        } else {
            // Not a reference: the first % stays, and the second may open the next one.
            out += '%';
            // For "100%%PATH%" the empty name between the first two signs yields "100%", and the
            // scan goes on at the second %, which then opens %PATH%.
            at = open + 1;
        }
    }
    return out;
}

template <typename Text, typename Char> DWORD Deliver(const Text& text, Char* destination, DWORD size) {
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    // Sizes count characters, not bytes: "abc" needs 4, and with a size of 3 the destination is
    // left untouched and 4 is returned.
    if (destination && size >= needed)
        std::memcpy(destination, text.c_str(), needed * sizeof(Char));
    return needed;
}

} // namespace

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Deliver(winrt::text::ToUtf16(Expand(winrt::text::ToUtf8(source))), destination, size);
}

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Deliver(Expand(source), destination, size);
}

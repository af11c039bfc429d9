// Fuzzes the ini reader behind GetPrivateProfileString (a downloaded DELTA.INI goes through it): a
// value found is a piece of one line of the text, and the same text with CRLF line ends reads alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include "platform/win/src/profile_text.h"

namespace {

// The input's first two lines name the section and the key; the rest is the ini text.
std::string_view NextLine(std::string_view* input) {
    size_t newline = input->find('\n');
    std::string_view line = input->substr(0, newline);
    input->remove_prefix(newline == std::string_view::npos ? input->size() : newline + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view section = NextLine(&input);
    std::string_view key = NextLine(&input);
    std::string value;
    bool found = winrt::profile::FindValue(input, section, key, &value);
    if (found && (value.find('\n') != std::string::npos || input.find(value) == std::string_view::npos))
        abort();
    std::string crlf;
    for (char c : input) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    std::string again;
    if (winrt::profile::FindValue(crlf, section, key, &again) != found || (found && again != value))
        abort();
    return 0;
}

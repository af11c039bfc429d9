/*
 * Reads installer properties and expands <NAME> references in them, depth first: each value is
 * fully expanded before it replaces its reference.
 */
#include "install_name.h"

#include "database_steps.h"

namespace kvgdb {

namespace {

// The budget is passed by reference, so nested references draw on the same 16 replacements. With A
// = <B>x and B = C:\, the text <A>.mdb uses two and becomes C:\x.mdb. A < without a later > stays
// as it is.
std::optional<std::u16string> Expand(MSIHANDLE session, std::u16string text, int& budget) {
    for (;;) {
        size_t open = text.find(u'<');
        if (open == std::u16string::npos) {
            return text;
        }
        size_t close = text.find(u'>', open + 1);
        if (close == std::u16string::npos) {
            return text;
        }
        if (budget == 0) {
            return std::nullopt; // still a reference after all replacements: no path meant by anyone
        }
        --budget;
        std::optional<std::u16string> value =
            ReadInstallProperty(session, text.substr(open + 1, close - open - 1));
        if (value) {
            value = Expand(session, *value, budget);
        }
        if (!value) {
            return std::nullopt;
        }
        text.replace(open, close - open + 1, *value);
    }
}

} // namespace

std::optional<std::u16string> ReadInstallProperty(MSIHANDLE session, const std::u16string& name) {
    WCHAR buffer[kMaxPath] = {};
    // Goes in as the buffer size with the terminator and comes back as the length without it. An
    // undefined property succeeds with length 0.
    DWORD length = kMaxPath;
    if (MsiGetPropertyW(session, name.c_str(), buffer, &length) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::u16string(buffer, length);
}

std::optional<std::u16string> ExpandInstallName(MSIHANDLE session, std::u16string text) {
    int budget = kMaxExpansions;
    return Expand(session, std::move(text), budget);
}

} // namespace kvgdb

// The command line of tracereader.
#include "trace_options.h"

#include <charconv>
#include <cstring>

namespace tracereader {
namespace {

// Accepts a text only when it is a number from end to end: "250" passes, while "5ms" stops at the
// m and is refused. A number too large for the type is refused too, and the value then stays as it
// was.
template <typename Number> bool ParseNumber(const char* text, Number& value) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    return *text != 0 && ec == std::errc() && ptr == end;
}

} // namespace

const char kUsage[] = "usage: tracereader [=<notes.ini>] [--count N] [--timeout ms] [--follow]";

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    // Starts from the defaults, so nothing from an earlier use of the same object remains.
    options = Options{};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() > 1 && arg[0] == '=') {
            // The equals sign stays in the stored argument, as the runtime expects that form.
            options.iniArgument = arg;
        } else if (arg == "--follow") {
            options.follow = true;
        } else if (arg == "--count" || arg == "--timeout") {
            if (i + 1 >= argc) {
                error = arg + " needs a number";
                return false;
            }
            const char* value = argv[++i];
            // Each option is parsed in its own type, so 4294967296 is a valid count but too large
            // for the 32-bit timeout.
            bool ok =
                arg == "--count" ? ParseNumber(value, options.count) : ParseNumber(value, options.timeoutMs);
            if (!ok) {
                error = arg + ": not a number: " + value;
                return false;
            }
        } else {
            error = "unknown argument: " + arg;
            return false;
        }
    }
    return true;
}

} // namespace tracereader

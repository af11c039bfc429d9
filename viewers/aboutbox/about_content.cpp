#include "viewers/aboutbox/about_content.h"
#include "winrt/resources.h"

namespace aboutbox {

namespace {

std::string Text(const char* text) {
    return text != nullptr ? text : "";
}

std::string String(HMODULE resources, unsigned id) {
    // Zeroed, so a string that cannot be loaded comes back empty.
    char buffer[1024] = {};
    LoadStringA(resources, id, buffer, sizeof buffer);
    return buffer;
}

// String 5 holds one %s; the version goes in by hand, so a text of the library is never a format.
std::string FillIn(const std::string& pattern, const std::string& value) {
    const size_t at = pattern.find("%s");
    // Only the first %s is replaced, and + 2 steps over it: "v%s" with "2.1" gives "v2.1".
    return at == std::string::npos ? pattern : pattern.substr(0, at) + value + pattern.substr(at + 2);
}

} // namespace

AboutArguments Arguments(const char* name, const char* version, const char* copyright, const char* freeText,
                         const char* notice, const char* address) {
    return {Text(name), Text(version), Text(copyright), Text(freeText), Text(notice), Text(address)};
}

AboutContent Content(HMODULE resources, const AboutArguments& args) {
    AboutContent c;
    c.name = args.name;
    c.title = String(resources, 6) + args.name;
    c.version = args.version.empty() ? std::string() : FillIn(String(resources, 5), args.version);
    c.copyright = args.copyright.empty() ? String(resources, 2) : args.copyright;
    c.freeText = args.freeText;
    c.notice = args.notice.empty() ? String(resources, 1) : args.notice;
    c.techSupport = !args.address.empty();
    return c;
}

} // namespace aboutbox

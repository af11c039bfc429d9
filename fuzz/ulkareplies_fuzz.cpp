// The download library's readers of what servers and proxies send: FTP reply lines, the passive
// port, listing lines and proxy pages with their name pickers, status and header lines.  The first
// byte picks the extension, the second the page offset the search starts from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include "updatelibs/download/UlkaRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const char* extension = (data[0] & 1) ? ".TAR" : ".ZIP";
    size_t from = data[1];
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    ulka::IsFinalReply(text);
    ulka::ReplyIs(text, "227");
    ulka::PassivePort(text);
    ulka::ClassifyStatusLine(text);
    uint64_t length = 0;
    ulka::ContentLengthOf(text, &length);
    std::string decoded = ulka::Base64Decode(text);
    if (ulka::Base64Decode(ulka::Base64Encode(text)) != text)
        __builtin_trap();

    // Lines as a listing delivers them; every name a picker gives must be safe to write.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
        std::string name = ulka::NameFromListLine(line, extension);
        if (!name.empty() && !ulka::IsSafeName(name))
            __builtin_trap();
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::string_view page = text.substr(0, 8192);
    size_t next = from;
    for (int i = 0; i < 64 && next != std::string_view::npos; ++i) {
        size_t at = next;
        std::string name = ulka::NameFromPage(page, at, extension, &next);
        if (name.empty())
            break;
        if (!ulka::IsSafeName(name) || (next != std::string_view::npos && next <= at))
            __builtin_trap();
    }
    std::string candidate(text.substr(0, 64)), best(text.size() > 64 ? text.substr(64, 64) : text);
    ulka::IsNewer(candidate, best);
    return 0;
}

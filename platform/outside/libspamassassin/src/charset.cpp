#include "charset.h"

#include <iconv.h>

#include <cerrno>

namespace spamengine {
namespace {

bool Unchanged(const std::string& charset) {
    return charset.empty() || charset == "us-ascii" || charset == "ascii" || charset == "utf-8" ||
           charset == "utf8";
}

} // namespace

std::string toUtf8(std::string_view text, const std::string& charset, size_t limit) {
    if (Unchanged(charset) || text.empty())
        return std::string(text.substr(0, limit));
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(text.substr(0, limit));
    std::string out;
    out.reserve(std::min(limit, text.size() * 2));
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[4096];
    while (inLeft > 0 && out.size() < limit) {
        char* to = buffer;
        size_t toLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte the charset does not have, or a sequence cut at the end: one replacement each.
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // The shift back to the initial state that stateful charsets (ISO-2022-JP) may still owe.
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &to, &toLeft);
    out.append(buffer, static_cast<size_t>(to - buffer));
    iconv_close(cd);
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

} // namespace spamengine

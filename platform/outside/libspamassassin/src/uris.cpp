// Addresses of web pages and mailboxes named in the text of a mail.
#include "uris.h"

#include <algorithm>
#include <cctype>

namespace spamengine {

namespace {
bool startsNoCase(std::string_view text, size_t pos, std::string_view prefix) {
    // The prefix must be in lower case, as only the text is folded; pos must not exceed the text's
    // length, or the unsigned subtraction wraps.
    if (text.size() - pos < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (tolower(static_cast<unsigned char>(text[pos + i])) != prefix[i])
            return false;
    return true;
}

bool endsUri(char c) {
    return isspace(static_cast<unsigned char>(c)) || c == '<' || c == '>' || c == '"' || c == '\'' ||
           c == '`' || c == '{' || c == '}' || c == '|' || c == '^' || static_cast<unsigned char>(c) < 0x20;
}

void addUnique(std::vector<std::string>& uris, std::string uri, size_t max) {
    if (uris.size() >= max || uri.empty())
        return;
    if (std::find(uris.begin(), uris.end(), uri) == uris.end())
        uris.push_back(std::move(uri));
}

std::string withScheme(std::string_view uri) {
    std::string out(uri);
    size_t colon = out.find(':');
    for (size_t i = 0; i < colon && colon != std::string::npos; ++i)
        out[i] = static_cast<char>(tolower(static_cast<unsigned char>(out[i])));
    if (startsNoCase(out, 0, "www."))
        out = "http://" + out;
    return out;
}
} // namespace

void extractUris(std::string_view text, std::vector<std::string>& uris, size_t max) {
    static const std::string_view schemes[] = {"http://", "https://", "ftp://", "mailto:", "www."};
    size_t i = 0;
    while (i < text.size() && uris.size() < max) {
        std::string_view matched;
        // A cheap filter before the prefix comparisons. It must hold the first letter of each
        // entry in schemes, or that entry is never found.
        if (text[i] == 'h' || text[i] == 'H' || text[i] == 'f' || text[i] == 'F' || text[i] == 'm' ||
            text[i] == 'M' || text[i] == 'w' || text[i] == 'W') {
            bool wordStart = i == 0 || !isalnum(static_cast<unsigned char>(text[i - 1]));
            for (std::string_view s : schemes)
                if (wordStart && startsNoCase(text, i, s)) {
                    matched = s;
                    break;
                }
        }
        if (matched.empty()) {
            ++i;
            continue;
        }
        size_t end = i + matched.size();
        while (end < text.size() && !endsUri(text[end]))
            ++end;
        std::string_view uri = text.substr(i, end - i);
        // Sentence punctuation after an address is not part of it.
        while (!uri.empty() && std::string_view(".,;:!?)]").find(uri.back()) != std::string_view::npos)
            uri.remove_suffix(1);
        if (uri.size() > matched.size())
            addUnique(uris, withScheme(uri), max);
        // Resuming at the end means that a URI inside another's query is not listed separately.
        i = end;
    }
}

// Links within the page, scripts and references to attached parts give an empty string. A relative
// link such as "page.html" is returned without a scheme.
std::string normaliseLink(std::string_view link) {
    while (!link.empty() && isspace(static_cast<unsigned char>(link.front())))
        link.remove_prefix(1);
    while (!link.empty() && isspace(static_cast<unsigned char>(link.back())))
        link.remove_suffix(1);
    if (link.empty() || link[0] == '#' || startsNoCase(link, 0, "javascript:") ||
        startsNoCase(link, 0, "cid:"))
        return {};
    return withScheme(link);
}

} // namespace spamengine

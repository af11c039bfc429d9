// The readable text of an HTML part, and the addresses its links name.
#include "htmltext.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "plutf/utf.h"

namespace spamengine {

namespace {
constexpr size_t kMaxLinks = 1000;
constexpr size_t kMaxTagLength = 8192;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isBlockTag(const std::string& name) {
    static const char* const blocks[] = {"br", "p",  "div",   "tr", "li", "h1", "h2",         "h3",    "h4",
                                         "h5", "h6", "table", "ul", "ol", "hr", "blockquote", "title", "pre"};
    for (const char* b : blocks)
        if (name == b)
            return true;
    return false;
}

// Appends the character of an entity at `pos` ("&amp;", "&#65;", "&#x41;"); false when there is none.
bool decodeEntity(std::string_view html, size_t& pos, std::string& out) {
    size_t semi = html.find(';', pos);
    if (semi == std::string_view::npos || semi - pos > 10)
        return false;
    std::string name = lower(html.substr(pos + 1, semi - pos - 1));
    static const std::pair<const char*, const char*> named[] = {{"amp", "&"},   {"lt", "<"},   {"gt", ">"},
                                                                {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    for (const auto& [n, v] : named)
        if (name == n) {
            out += v;
            pos = semi + 1;
            return true;
        }
    if (name.size() > 1 && name[0] == '#') {
        char* end = nullptr;
        long code = name[1] == 'x' ? strtol(name.c_str() + 2, &end, 16) : strtol(name.c_str() + 1, &end, 10);
        if (!end || *end != '\0' || code <= 0 || code > 0x10FFFF)
            return false;
        // As UTF-8, the form in which rule files write non-ASCII text.
        plutf::AppendUtf8(out, static_cast<char32_t>(code));
        pos = semi + 1;
        return true;
    }
    return false;
}

// The link attributes of one tag.
void collectLinks(std::string_view tag, std::vector<std::string>& links) {
    static const char* const attrs[] = {"href", "src", "action"};
    std::string low = lower(tag);
    for (const char* attr : attrs) {
        size_t at = 0;
        std::string key = attr;
        while ((at = low.find(key, at)) != std::string::npos) {
            size_t i = at + key.size();
            bool boundary = at == 0 || isspace(static_cast<unsigned char>(low[at - 1]));
            at = i;
            while (i < low.size() && isspace(static_cast<unsigned char>(low[i])))
                ++i;
            if (!boundary || i >= low.size() || low[i] != '=')
                continue;
            ++i;
            while (i < low.size() && isspace(static_cast<unsigned char>(low[i])))
                ++i;
            size_t start = i, end;
            if (i < low.size() && (low[i] == '"' || low[i] == '\'')) {
                char quote = low[i];
                start = i + 1;
                end = low.find(quote, start);
                if (end == std::string::npos)
                    end = low.size();
            } else {
                end = start;
                while (end < low.size() && !isspace(static_cast<unsigned char>(low[end])) && low[end] != '>')
                    ++end;
            }
            std::string value(tag.substr(start, end - start));
            if (!value.empty() && links.size() < kMaxLinks)
                links.push_back(std::move(value));
        }
    }
}

// Position of `needle` (lower case) at or after `from`, compared without regard to case; the end when absent.
size_t findNoCase(std::string_view hay, const std::string& needle, size_t from) {
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && tolower(static_cast<unsigned char>(hay[i + k])) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return hay.size();
}

void appendSpace(std::string& out) {
    if (!out.empty() && out.back() != ' ' && out.back() != '\n')
        out += ' ';
}
} // namespace

HtmlText renderHtml(std::string_view html, size_t limit) {
    HtmlText result;
    std::string& out = result.text;
    size_t i = 0;
    while (i < html.size() && out.size() < limit) {
        char c = html[i];
        if (c == '<') {
            if (html.substr(i, 4) == "<!--") {
                size_t end = html.find("-->", i + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            // A "<" without a ">" close by is text, not a tag: no tag is read to the end of the part.
            size_t end = html.substr(0, std::min(html.size(), i + kMaxTagLength)).find('>', i + 1);
            if (end == std::string_view::npos) {
                out += c;
                ++i;
                continue;
            }
            std::string_view inside = html.substr(i + 1, end - i - 1);
            size_t n = !inside.empty() && inside[0] == '/' ? 1 : 0;
            size_t nameEnd = n;
            while (nameEnd < inside.size() && isalnum(static_cast<unsigned char>(inside[nameEnd])))
                ++nameEnd;
            std::string name = lower(inside.substr(n, nameEnd - n));
            i = end + 1;
            if (n == 0 && (name == "script" || name == "style")) {
                // Their contents are never shown.
                i = findNoCase(html, "</" + name, i);
                continue;
            }
            collectLinks(inside, result.links);
            if (isBlockTag(name)) {
                while (!out.empty() && out.back() == ' ')
                    out.pop_back();
                if (!out.empty() && out.back() != '\n')
                    out += '\n';
            } else if (name == "td" || name == "th" || name == "img")
                appendSpace(out);
            continue;
        }
        if (c == '&' && decodeEntity(html, i, out))
            continue;
        if (isspace(static_cast<unsigned char>(c)))
            appendSpace(out);
        else
            out += c;
        ++i;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n'))
        out.pop_back();
    return result;
}

} // namespace spamengine

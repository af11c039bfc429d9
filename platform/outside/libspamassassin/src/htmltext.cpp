// The readable text of an HTML part, and the addresses its links name.
#include "htmltext.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <unordered_map>
#include <unordered_set>

#include "plutf/utf.h"

namespace spamengine {

namespace {
// Turns an HTML part into readable text in one pass from left to right, and gathers links,
// anchors, comments, the title, colours and counts of tags on the way. renderHtml drives the pass
// and holds all its state in local variables; the other functions are helpers that read
// attributes, colours, sizes and entities from the piece they are given. A tag first updates the
// counters, then its attributes are read, then the colours in force change, and last a blank or
// line end may be added. Malformed markup is tolerated: what cannot be read as a tag or entity
// stays as text.
constexpr size_t kMaxLinks = 1000;
// Without this bound, a part full of "<" and without any ">" would be searched to its end once for
// each of them.
constexpr size_t kMaxTagLength = 8192;

// Works byte by byte and keeps the length, so a position found in the lowered copy is valid in the
// original too. The attribute readers below depend on that.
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
    // At most nine characters may stand between "&" and ";". On failure neither pos nor out has
    // changed, so the caller can write the "&" as ordinary text.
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
        // "#65" is read in base 10 from index 1 and "#x41" in base 16 from index 2; both give 65,
        // an "A". The check of the end pointer rejects "#65z", and "#x" without digits gives 0,
        // which is rejected as well.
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

// The value of an attribute of a tag's text, or empty.
std::string attribute(std::string_view tag, const std::string& key) {
    // The search runs on the lowered copy, but the value is cut from the original, so the case of
    // an address survives. The first match with a value wins.
    std::string low = lower(tag);
    size_t at = 0;
    while ((at = low.find(key, at)) != std::string::npos) {
        size_t i = at + key.size();
        // The name has to follow a blank or a quote. Asking for "color" thus does not find the end
        // of "bgcolor", while an attribute written straight after a closing quote is still found.
        bool boundary = at > 0 && (isspace(static_cast<unsigned char>(low[at - 1])) || low[at - 1] == '"' ||
                                   low[at - 1] == '\'');
        // Moves on before the checks, so that the continue below searches behind this match and
        // cannot find it again forever.
        at = i;
        while (i < low.size() && isspace(static_cast<unsigned char>(low[i])))
            ++i;
        if (!boundary || i >= low.size() || low[i] != '=')
            continue;
        ++i;
        while (i < low.size() && isspace(static_cast<unsigned char>(low[i])))
            ++i;
        size_t start = i, end;
        // A quoted value runs to the same kind of quote, or to the end of the tag when that is
        // missing. An unquoted one ends at the next blank.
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
        return std::string(tag.substr(start, end - start));
    }
    return {};
}

// A colour of HTML (#rgb, #rrggbb, a few names) as 0xRRGGBB; -1 when absent, -2 when not understood.
long parseColor(std::string value) {
    while (!value.empty() && isspace(static_cast<unsigned char>(value.back())))
        value.pop_back();
    size_t s = 0;
    while (s < value.size() && isspace(static_cast<unsigned char>(value[s])))
        ++s;
    value = lower(value.substr(s));
    if (value.empty())
        return -1;
    static const std::pair<const char*, long> names[] = {
        {"white", 0xFFFFFF},  {"black", 0x000000},  {"red", 0xFF0000},    {"green", 0x008000},
        {"blue", 0x0000FF},   {"yellow", 0xFFFF00}, {"gray", 0x808080},   {"grey", 0x808080},
        {"silver", 0xC0C0C0}, {"navy", 0x000080},   {"maroon", 0x800000}, {"purple", 0x800080},
        {"orange", 0xFFA500}, {"lime", 0x00FF00},   {"aqua", 0x00FFFF},   {"fuchsia", 0xFF00FF},
        {"olive", 0x808000},  {"teal", 0x008080},   {"snow", 0xFFFAFA},   {"ivory", 0xFFFFF0}};
    for (const auto& [n, v] : names)
        if (value == n)
            return v;
    std::string hex = value[0] == '#' ? value.substr(1) : value;
    // Each digit of the short form is doubled: "#f80" becomes "ff8800".
    if (hex.size() == 3)
        hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    // Also catches notations this function does not read, such as "rgb(1,2,3)".
    if (hex.size() != 6 ||
        !std::all_of(hex.begin(), hex.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)); }))
        return -2;
    return strtol(hex.c_str(), nullptr, 16);
}

// The colour a style attribute sets for `property` ("color", "background-color", "background").
std::string styleValue(const std::string& style, const std::string& property) {
    std::string low = lower(style);
    size_t at = 0;
    while ((at = low.find(property, at)) != std::string::npos) {
        // The hyphen is not a boundary, so a search for "color" passes over "background-color".
        bool boundary = at == 0 || low[at - 1] == ';' || isspace(static_cast<unsigned char>(low[at - 1]));
        size_t i = at + property.size();
        at = i;
        while (i < low.size() && isspace(static_cast<unsigned char>(low[i])))
            ++i;
        // The colon must come next, which is why "background" does not match "background-color"
        // either.
        if (!boundary || i >= low.size() || low[i] != ':')
            continue;
        size_t end = low.find(';', i);
        return low.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
    }
    return {};
}

// Adds up the differences of the three channels. White against 0xF0F0F0 gives 3 times 15, or 45,
// and counts as similar; against 0xEFEFEF it gives 48 and does not. Both arguments must be real
// colours, not the negative results of parseColor.
bool similarColors(long a, long b) {
    int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
    int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
    int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
    return std::abs(dr) + std::abs(dg) + std::abs(db) < 48;
}

// The link attributes of one tag.
void collectLinks(std::string_view tag, std::vector<std::string>& links) {
    static const char* const attrs[] = {"href", "src", "action"};
    std::string low = lower(tag);
    // Unlike attribute(), this takes every occurrence of each name. Links come out grouped by
    // attribute, all href values before any src, not in the order they were written.
    for (const char* attr : attrs) {
        size_t at = 0;
        std::string key = attr;
        while ((at = low.find(key, at)) != std::string::npos) {
            size_t i = at + key.size();
            // Only a blank or the start may come before the name, so "data-src" is not taken for
            // "src".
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
            // Past the limit, further links are dropped without notice.
            if (!value.empty() && links.size() < kMaxLinks)
                links.push_back(std::move(value));
        }
    }
}

// Position of `needle` (lower case) at or after `from`, compared without regard to case; the end when absent.
size_t findNoCase(std::string_view hay, const std::string& needle, size_t from) {
    // The addition on the left avoids an unsigned underflow when the needle is longer than the
    // text. Returning the end when nothing is found lets the caller skip an unclosed script to the
    // end of the part.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && tolower(static_cast<unsigned char>(hay[i + k])) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return hay.size();
}

// Expects a lower-case name. The result only decides what is counted as an element; unknown tags
// are still processed like the others.
bool isElement(const std::string& name) {
    static const std::unordered_set<std::string> elements = {
        "a",         "abbr",       "acronym",    "address",  "applet",  "area",     "article", "aside",
        "audio",     "b",          "base",       "basefont", "bdi",     "bdo",      "bgsound", "big",
        "blink",     "blockquote", "body",       "br",       "button",  "canvas",   "caption", "center",
        "cite",      "code",       "col",        "colgroup", "data",    "datalist", "dd",      "del",
        "details",   "dfn",        "dialog",     "dir",      "div",     "dl",       "dt",      "em",
        "embed",     "fieldset",   "figcaption", "figure",   "font",    "footer",   "form",    "frame",
        "frameset",  "h1",         "h2",         "h3",       "h4",      "h5",       "h6",      "head",
        "header",    "hgroup",     "hr",         "html",     "i",       "iframe",   "ilayer",  "img",
        "input",     "ins",        "isindex",    "kbd",      "keygen",  "label",    "layer",   "legend",
        "li",        "link",       "main",       "map",      "mark",    "marquee",  "menu",    "meta",
        "meter",     "multicol",   "nav",        "nobr",     "noembed", "noframes", "nolayer", "noscript",
        "object",    "ol",         "optgroup",   "option",   "output",  "p",        "param",   "picture",
        "plaintext", "pre",        "progress",   "q",        "rp",      "rt",       "ruby",    "s",
        "samp",      "script",     "section",    "select",   "small",   "source",   "spacer",  "span",
        "strike",    "strong",     "style",      "sub",      "summary", "sup",      "table",   "tbody",
        "td",        "template",   "textarea",   "tfoot",    "th",      "thead",    "time",    "title",
        "tr",        "track",      "tt",         "u",        "ul",      "var",      "video",   "wbr",
        "xmp"};
    if (elements.count(name))
        return true;
    // Office's namespaced tags (o:p, st1:place) count as elements.
    size_t colon = name.find(':');
    // There must be text on both sides of the colon, and "st" needs at least one digit:
    // "st1:place" passes, "st:place" and "o:" do not.
    return colon != std::string::npos && colon > 0 && colon + 1 < name.size() &&
           (name.compare(0, colon, "o") == 0 ||
            (name[0] == 's' && name[1] == 't' && colon > 2 &&
             std::all_of(name.begin() + 2, name.begin() + static_cast<std::ptrdiff_t>(colon),
                         [](char c) { return isdigit(static_cast<unsigned char>(c)); })));
}

// Tags that a reader sees as a blank or a line end between the texts around them.
bool breaksWords(const std::string& name) {
    // Overlaps with isBlockTag but serves another purpose: that list decides where the output gets
    // a line end, this one where two pieces of text do not form one word. Table cells are
    // therefore in here only.
    static const std::unordered_set<std::string> tags = {
        "br",    "div",     "li",        "th",  "td",    "dt", "dd", "p",  "hr", "blockquote", "pre",
        "embed", "listing", "plaintext", "xmp", "title", "h1", "h2", "h3", "h4", "h5",         "h6"};
    return tags.count(name) != 0;
}

// A character that can continue a word: no blank, no ASCII punctuation.
bool isWordByte(unsigned char c) {
    // Bytes from 0x80 up are not in any excluded range, so letters in UTF-8 count as part of a
    // word. The underscore lies within 0x5B to 0x60 and does not.
    return !isspace(c) && !(c >= 0x21 && c <= 0x2F) && !(c >= 0x3A && c <= 0x40) &&
           !(c >= 0x5B && c <= 0x60) && !(c >= 0x7B && c <= 0x7E);
}

// A face list of font names ("Arial, Helvetica, sans-serif", quoted or not); anything else names none.
bool isFontFaceList(std::string_view face) {
    // Static, so the costly compilation of the expression happens once.
    static const std::regex list(
        R"(^\s*["'.]?[a-z ][a-z -]*[a-z]\d?["']?(,\s*["']?[a-z][a-z -]*[a-z]\d?["']?)*;?$)",
        std::regex::icase | std::regex::optimize);
    // The length is checked first because std::regex may recurse for each character and exhaust
    // the stack on long input.
    return face.size() < 1000 && std::regex_match(face.begin(), face.end(), list);
}

// A font size attribute: "+2" and "-1" are relative to the base size, "5" is absolute; 0 when neither.
int fontSize(const std::string& value, int base) {
    size_t i = 0;
    while (i < value.size() && isspace(static_cast<unsigned char>(value[i])))
        ++i;
    bool relative = i < value.size() && (value[i] == '+' || value[i] == '-');
    size_t digits = i + (relative ? 1 : 0);
    if (digits >= value.size() || !isdigit(static_cast<unsigned char>(value[digits])))
        return 0;
    // Six digits at most keep atoi from overflowing. With a base of 3, "+2" gives 5, "-1" gives 2
    // and "5" stays 5.
    int n = atoi(value.substr(digits, 6).c_str());
    return relative ? base + (value[i] == '-' ? -n : n) : n;
}

void appendSpace(std::string& out) {
    // Keeps runs of blanks down to one and lets no line, nor the text itself, begin with a blank.
    if (!out.empty() && out.back() != ' ' && out.back() != '\n')
        out += ' ';
}
} // namespace

// The limit is checked between steps, so the text may exceed it by a few bytes. Once it is reached
// the pass stops, and tags further on add nothing to the links or figures.
HtmlText renderHtml(std::string_view html, size_t limit) {
    HtmlText result;
    std::string& out = result.text;
    // Colours in force: (tag that set it, colour), text and background.
    std::vector<std::pair<std::string, long>> fg{{"", 0x000000}}, bg{{"", 0xFFFFFF}};
    bool inTitle = false, inAnchor = false;
    std::string anchorHref, anchorText;
    HtmlFigures& fig = result.figures;
    std::unordered_map<std::string, int> open; // tags open by name, for the closing tags without one
    // 3 is the default font size of HTML; a basefont tag can change it.
    int baseSize = 3;
    // Text runs between tags: a run that starts with a word character right after one that ended with
    // one is a word split by markup.
    bool runStarts = false, lastRunEndsWord = false;
    // Only the start of a run is marked here. Whether the last one ended in a word is remembered
    // across the tag, and cleared only by tags that show as a break.
    auto endRun = [&] { runStarts = true; };
    auto count = [&](const std::string& name, int delta) {
        bool known = isElement(name);
        auto it = open.find(name);
        // Has to be settled before the name is inserted below, or no tag would ever count as new.
        bool firstTime = it == open.end();
        fig.elements += known;
        fig.elementNames += known && firstTime;
        ++fig.tags;
        fig.tagNames += firstTime;
        int& depth = firstTime ? open[name] : it->second;
        depth += delta;
        if (depth < 0) {
            // A closing tag with nothing open is counted and the depth goes back to 0. For
            // "</b><b>" that gives one extra closing tag, and the opening one then starts from 0
            // as usual.
            depth = 0;
            ++fig.closedExtra;
        }
    };
    // Unlike the depths above, this balance may go negative, and it lists the names in the order
    // of their first appearance.
    auto note = [&](const std::string& name, int delta) {
        for (auto& [n, count] : result.balance)
            if (n == name) {
                count += delta;
                return;
            }
        result.balance.emplace_back(name, delta);
    };
    size_t i = 0;
    while (i < html.size() && out.size() < limit) {
        char c = html[i];
        if (c == '<') {
            if (html.substr(i, 4) == "<!--") {
                size_t end = html.find("-->", i + 4);
                // An unclosed comment swallows the rest of the part. The cap of 100 limits only
                // what is stored; further comments are skipped all the same.
                size_t stop = end == std::string_view::npos ? html.size() : end + 3;
                if (result.comments.size() < 100)
                    result.comments.emplace_back(html.substr(i, stop - i));
                i = stop;
                endRun();
                continue;
            }
            // A "<" without a ">" close by is text, not a tag: no tag is read to the end of the part.
            size_t end = html.substr(0, std::min(html.size(), i + kMaxTagLength)).find('>', i + 1);
            if (end == std::string_view::npos) {
                // Only the "<" itself is written, and reading goes on with the next byte, so "a <
                // b" keeps its text.
                out += c;
                ++i;
                continue;
            }
            std::string_view inside = html.substr(i + 1, end - i - 1);
            size_t n = !inside.empty() && inside[0] == '/' ? 1 : 0;
            size_t nameEnd = n;
            while (nameEnd < inside.size() &&
                   (isalnum(static_cast<unsigned char>(inside[nameEnd])) || inside[nameEnd] == ':'))
                ++nameEnd;
            std::string name = lower(inside.substr(n, nameEnd - n));
            // From here on i stands behind the ">", so every branch below may continue without
            // moving it.
            i = end + 1;
            endRun();
            if (name.empty()) {
                // Declarations are stored with their brackets. The 2 stands for "<" and ">": for
                // "<!x>" at position 10, i is 14 and inside has 2 bytes, which leads back to 10.
                if (!inside.empty() && inside[0] == '!' && result.comments.size() < 100)
                    result.comments.emplace_back(html.substr(i - inside.size() - 2, inside.size() + 2));
                if (lower(inside.substr(0, 8)) == "!doctype") {
                    ++fig.tags;
                    ++fig.elements;
                    open.emplace("!doctype", 0);
                }
                continue;
            }
            // Set only for a tag with a name, so comments or a doctype alone do not count as
            // markup.
            result.markup = true;
            bool closing = n == 1;
            count(name, closing ? -1 : 1);
            if (breaksWords(name))
                lastRunEndsWord = false; // the tag shows as a blank or a line end
            if (!closing && (name == "font" || name == "basefont")) {
                std::string face = attribute(inside, "face");
                if (name == "font" && !face.empty() && !isFontFaceList(face))
                    fig.fontFaceBad = true;
                // 0 means no usable size. A basefont shifts the base for later relative sizes:
                // after size 4, a font tag with "+2" counts as 6. Only font tags raise the
                // maximum.
                int size = fontSize(attribute(inside, "size"), baseSize);
                if (size != 0 && name == "basefont")
                    baseSize = size;
                else if (size != 0)
                    fig.maxSize = std::max(fig.maxSize, size);
            }
            if (!closing) {
                // Each name is listed once, in order of first opening; closing tags add none.
                if (std::find(result.tagsSeen.begin(), result.tagsSeen.end(), name) == result.tagsSeen.end())
                    result.tagsSeen.push_back(name);
                note(name, 1);
            } else
                note(name, -1);
            if (!closing && (name == "script" || name == "style")) {
                // Their contents are never shown.
                i = findNoCase(html, "</" + name, i);
                continue;
            }
            if (!closing) {
                // Marks where this tag's links begin, so that the loop below can give just the new
                // ones their type.
                size_t before = result.links.size();
                collectLinks(inside, result.links);
                const char* type = name == "img"    ? "img"
                                   : name == "form" ? "form"
                                   : name == "a"    ? "a"
                                                    : "link";
                for (size_t k = before; k < result.links.size(); ++k)
                    result.typedLinks.emplace_back(type, result.links[k]);
                if (name == "img") {
                    ++result.images;
                    if (inAnchor && anchorText.size() < 1000)
                        anchorText += "<img>"; // a linked image stands in its link's text so
                    double w = atof(attribute(inside, "width").c_str()),
                           h = atof(attribute(inside, "height").c_str());
                    // Both sizes must be given and positive. An image of 600 by 400 adds 240000;
                    // without a width atof returns 0 and nothing is added.
                    if (w > 0 && h > 0)
                        result.imageArea += w * h;
                } else if (name == "embed" || name == "object" || name == "applet")
                    result.embeds = true;
                else if (name == "form" && lower(attribute(inside, "action")).rfind("mailto:", 0) == 0)
                    result.formActionMailto = true;
                else if (name == "title")
                    inTitle = true;
                else if (name == "a") {
                    // An anchor is recorded only at its closing tag. A second "a" before that
                    // replaces the pending address and text, so the first one leaves no entry.
                    inAnchor = true;
                    anchorHref = attribute(inside, "href");
                    anchorText.clear();
                }
                std::string style = attribute(inside, "style");
                // The style is consulted only when the font tag names no colour. One that is
                // present but not understood stays at -2, and the style does not replace it.
                long color = name == "font" ? parseColor(attribute(inside, "color")) : -1;
                if (color == -1 && !style.empty())
                    color = parseColor(styleValue(style, "color"));
                if (color == -2) {
                    result.fontInvalidColor = true;
                } else if (color >= 0)
                    fg.emplace_back(name, color);
                // The bgcolor attribute goes first, then the two style properties, each tried only
                // if the one before is absent. A background that is not understood is simply
                // ignored.
                long back = parseColor(attribute(inside, "bgcolor"));
                if (back == -1 && !style.empty()) {
                    back = parseColor(styleValue(style, "background-color"));
                    if (back == -1)
                        back = parseColor(styleValue(style, "background"));
                }
                if (back >= 0)
                    bg.emplace_back(name, back);
            } else {
                if (name == "title")
                    inTitle = false;
                if (name == "a" && inAnchor) {
                    inAnchor = false;
                    if (result.anchors.size() < kMaxLinks)
                        result.anchors.emplace_back(anchorHref, anchorText);
                }
                // The search runs from the top down and stops above index 0, so the default colour
                // is never removed and back() is always valid. Everything above the match goes
                // too: with entries for div and font, "</div>" also ends the colour of a font tag
                // that was never closed.
                for (auto* stack : {&fg, &bg})
                    for (size_t k = stack->size(); k-- > 1;)
                        if ((*stack)[k].first == name) {
                            stack->erase(stack->begin() + static_cast<std::ptrdiff_t>(k), stack->end());
                            break;
                        }
            }
            // Applies to opening and closing tags alike. Blanks before the break are removed and a
            // second line end is not added, so "a<br><br>b" gives just two lines.
            if (isBlockTag(name)) {
                while (!out.empty() && out.back() == ' ')
                    out.pop_back();
                if (!out.empty() && out.back() != '\n')
                    out += '\n';
            } else if (name == "td" || name == "th" || name == "img")
                appendSpace(out);
            continue;
        }
        // Remembers the size so that the piece added in this step can be cut out afterwards,
        // whether it is one byte, a decoded entity or nothing.
        size_t before = out.size();
        const size_t at = i;
        // On success decodeEntity has already moved i past the semicolon, so there is nothing left
        // to do. Otherwise one byte is taken as it stands.
        if (c == '&' && decodeEntity(html, i, out)) {
        } else {
            if (isspace(static_cast<unsigned char>(c)))
                appendSpace(out);
            else
                out += c;
            ++i;
        }
        std::string_view added(out.data() + before, out.size() - before);
        {
            // The run's bytes as written, entities decoded.
            std::string_view piece = added.empty() ? html.substr(at, i - at) : added;
            if (!piece.empty()) {
                // For "he<b>llo", the "l" starts a run right after one that ended in "e", which
                // counts once. For "he<br>llo" the break has cleared the flag. A blank that was
                // not written to the output still ends the word, since the source bytes are used
                // then.
                if (runStarts && lastRunEndsWord && isWordByte(static_cast<unsigned char>(piece.front())))
                    ++fig.obfuscation;
                runStarts = false;
                lastRunEndsWord = isWordByte(static_cast<unsigned char>(piece.back()));
            }
        }
        // The cap is checked before appending, so it may be passed by the length of one piece.
        if (inTitle && result.title.size() < 1000)
            result.title.append(added);
        if (inAnchor && anchorText.size() < 1000)
            anchorText.append(added);
        // Looks at visible characters only, so blanks between coloured tags do not matter. The
        // first hit settles it for the whole part.
        if (!result.fontLowContrast && !added.empty() && !isspace(static_cast<unsigned char>(added[0])) &&
            similarColors(fg.back().second, bg.back().second))
            result.fontLowContrast = true;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n'))
        out.pop_back();
    return result;
}

} // namespace spamengine

// Eval functions of the HTML parts: what the markup holds, images against text, hidden text.
#include "evalfunctions.h"
#include "evalutil.h"
#include "relays.h"
#include "scancontext.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace spamengine {

using namespace evalutil;

namespace {
// Answers rule tests about a mail's HTML from facts already gathered in scan.mail().html(): sizes,
// tag counts, title, comments and links. The table near the end pairs rule names with functions of
// one shape, which take the scan and the call's arguments and give 0 for a miss. Mail without an
// HTML part scores 0. Figures come either from the whole mail or from single HTML parts, where one
// fitting part is enough. The link test also needs the plugin settings, to reduce hosts to
// registered domains.
double htmlTest(ScanContext& scan, const EvalCall& call) {
    const HtmlFacts& h = scan.mail().html();
    if (!h.present)
        return 0;
    const std::string& what = arg(call, 0);
    if (what == "html")
        return 1;
    if (what == "font_low_contrast")
        return h.fontLowContrast;
    if (what == "font_invalid_color")
        return h.fontInvalidColor;
    if (what == "form_action_mailto")
        return h.formActionMailto;
    if (what == "embeds")
        return h.embeds;
    if (what == "font_face_bad")
        return h.fontFaceBad;
    return 0;
}

// Images in HTML of between min and max bytes.
double imageOnly(ScanContext& scan, const EvalCall& call) {
    const HtmlFacts& h = scan.mail().html();
    if (!h.present || h.images == 0)
        return 0;
    return inRange(static_cast<double>(h.length), number(call, 0, 0), number(call, 1, INFINITY)) ? 1 : 0;
}

// Characters of text per pixel of image in (min, max].
double imageRatio(ScanContext& scan, const EvalCall& call) {
    const HtmlFacts& h = scan.mail().html();
    if (!h.present || h.imageArea <= 0)
        return 0;
    double ratio = static_cast<double>(h.textLength) / h.imageArea;
    return inRange(ratio, number(call, 0, 0), number(call, 1, INFINITY)) ? 1 : 0;
}

// `known` tells a real 0 from a name that is no whole-mail figure. On false, htmlRange goes on to
// the figures of the single parts, while htmlEval gives 0.
double htmlValue(const HtmlFacts& h, const std::string& what, bool& known) {
    known = true;
    if (what == "length")
        return static_cast<double>(h.length);
    if (what == "non_space_len")
        return static_cast<double>(h.nonSpaceLength);
    known = false;
    return 0;
}

// A ratio or size of one HTML part; false where the part has none (no tags, nothing split).
bool partFigure(const HtmlFigures& f, const std::string& what, double& value) {
    // Writes `value` only when it returns true; a zero `whole` is refused before the division.
    // With 5 of 20 the value is 0.25.
    auto ratio = [&](unsigned part, unsigned whole, bool defined) {
        if (whole == 0 || !defined)
            return false;
        value = static_cast<double>(part) / whole;
        return true;
    };
    if (what == "max_size") {
        value = f.maxSize;
        return true;
    }
    if (what == "closed_extra_ratio")
        return ratio(f.closedExtra, f.tags, true);
    // The difference goes in as unsigned, so `elements` must not exceed `tags`. 40 tags with 30
    // elements give 10 / 40 = 0.25.
    if (what == "bad_tag_ratio")
        return ratio(f.tags - f.elements, f.tags, f.elements > 0);
    if (what == "non_element_ratio")
        return ratio(f.tagNames - f.elementNames, f.tagNames, f.elementNames > 0);
    // A count of 0 yields no figure at all rather than a ratio of 0, so such a part cannot match
    // even a range that starts below 0.
    if (what == "obfuscation_ratio")
        return ratio(f.obfuscation, f.tags, f.obfuscation > 0);
    return false;
}

// The value in (min, max] (above min when max is open) in any HTML part.
double htmlRange(ScanContext& scan, const EvalCall& call) {
    const HtmlFacts& h = scan.mail().html();
    if (!h.present)
        return 0;
    const std::string& what = arg(call, 0);
    const double min = number(call, 1, 0), max = number(call, 2, INFINITY);
    bool known;
    double v = htmlValue(h, what, known);
    // A whole-mail figure decides alone; the parts are not looked at. The lower bound is left out
    // and the upper one included: with min 100 and max 200, a length of 100 misses and 200 hits.
    if (known)
        return v > min && v <= max ? 1 : 0;
    for (const HtmlFigures& f : h.figures)
        if (partFigure(f, what, v) && v > min && v <= max)
            return 1;
    return 0;
}

// The second argument is a condition that compareWith applies to the figure. An unknown figure
// name gives 0 whatever the condition says.
double htmlEval(ScanContext& scan, const EvalCall& call) {
    const HtmlFacts& h = scan.mail().html();
    bool known;
    double v = htmlValue(h, arg(call, 0), known);
    return h.present && known && compareWith(v, arg(call, 1)) ? 1 : 0;
}

double tagExists(ScanContext& scan, const EvalCall& call) {
    const HtmlFacts& h = scan.mail().html();
    return h.present && h.tagExists(lower(arg(call, 0))) ? 1 : 0;
}

double tagBalance(ScanContext& scan, const EvalCall& call) {
    const HtmlFacts& h = scan.mail().html();
    std::string tag = lower(arg(call, 0));
    // The tag must occur in the mail, so a condition that a balance of 0 would meet cannot hit for
    // a tag that was never used.
    if (!h.present || !h.tagExists(tag))
        return 0;
    return compareWith(h.tagBalance(tag), arg(call, 1)) ? 1 : 0;
}

// A title returns the match result directly, while comments and anchor texts are tried one by one
// until the first match. Without a compiled pattern nothing can match.
double textMatch(ScanContext& scan, const EvalCall& call) {
    const HtmlFacts& h = scan.mail().html();
    if (!h.present || !call.pattern)
        return 0;
    const std::string& what = arg(call, 0);
    if (what == "title")
        return call.pattern->matches(h.title, scan.scratch());
    if (what == "comment") {
        for (const std::string& c : h.comments)
            if (call.pattern->matches(c, scan.scratch()))
                return 1;
    } else if (what == "anchor") {
        for (const auto& a : h.anchors)
            if (call.pattern->matches(a.second, scan.scratch()))
                return 1;
    }
    return 0;
}

// The registered domain of a link's host, or empty for an address or a domain of no known TLD.
std::string linkDomain(const PluginSettings& settings, std::string_view host, bool addressAllowed) {
    uint8_t ip[16];
    // Only the success of the parse matters; the bytes written to `ip` are not used. Callers
    // refuse addresses for a link's target but accept them for the text shown.
    if (parseIp(host, ip))
        return addressAllowed ? lower(host) : std::string();
    std::string domain = settings.registeredDomain(host);
    return settings.hasKnownTld(domain) ? domain : std::string();
}

// The host after "https?://" (or "https://" when `httpsOnly`) up to a path, port, query or fragment.
std::string_view linkHost(std::string_view text, bool httpsOnly, bool anywhere) {
    // Offsets found in the lowered copy are used to cut `text`, so both must have the same length.
    // The view returned points into `text`, not into the copy, and keeps the host's original case.
    const std::string lowered = lower(text);
    for (size_t at = 0; (at = lowered.find("http", at)) != std::string::npos; ++at) {
        size_t rest = at + 4;
        if (rest < lowered.size() && lowered[rest] == 's')
            ++rest;
        else if (httpsOnly)
            continue;
        if (lowered.compare(rest, 3, "://") != 0)
            continue;
        rest += 3;
        size_t end = rest;
        // Blanks and line ends also stop the host in the https-only mode, which is used on anchor
        // text, where prose may follow the address.
        while (end < text.size() && std::string_view(httpsOnly ? " \t\r\n\f/:?#" : "/:?#").find(text[end]) ==
                                        std::string_view::npos)
            ++end;
        if (end > rest)
            return text.substr(rest, end - rest);
        if (!anywhere)
            break;
    }
    return {};
}

// An HTML part with links whose anchor text shows an https address of another domain than the link's,
// among at least min and fewer than max links with text.
double httpsHttpMismatch(ScanContext& scan, const EvalCall& call) {
    const HtmlFacts& h = scan.mail().html();
    const double minAnchors = std::max(1.0, number(call, 0, 1));
    const double maxAnchors = number(call, 1, std::nan(""));
    size_t begin = 0;
    // The anchors of all parts lie in one list, and each entry here is the index just past a
    // part's last anchor. Ends of 2 and 5 mean anchors 0 to 1, then 2 to 4, so the ends must
    // ascend.
    for (size_t end : h.anchorPartEnds) {
        // Each link once, with every text shown for it.
        std::vector<std::pair<std::string_view, std::vector<std::string_view>>> links;
        for (size_t i = begin; i < end; ++i) {
            std::string_view href = trim(h.anchors[i].first), text = h.anchors[i].second;
            // Links around images or blanks are dropped here and so do not count towards the
            // minimum either.
            if (trim(text).empty())
                continue;
            auto it =
                std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.first == href; });
            if (it == links.end())
                links.push_back({href, {text}});
            else
                it->second.push_back(text);
        }
        begin = end;
        unsigned anchors = 0;
        bool hit = false;
        for (const auto& [href, texts] : links) {
            if (href.size() < 7 ||
                (lower(href.substr(0, 7)) != "http://" && lower(href.substr(0, 8)) != "https://"))
                continue;
            // Links whose target is a bare address or has no known TLD are neither compared nor
            // counted.
            std::string domain = linkDomain(scan.settings(), linkHost(href, false, false), false);
            if (domain.empty())
                continue;
            // Counts distinct targets, not texts: three anchors with the same href add one.
            ++anchors;
            for (std::string_view text : texts) {
                std::string_view shown = linkHost(text, true, true);
                if (shown.empty())
                    continue;
                std::string shownDomain = linkDomain(scan.settings(), shown, true);
                if (shownDomain.empty() || shownDomain == domain)
                    continue;
                hit = true;
                break;
            }
        }
        // NaN stands for no upper limit and needs its own test, since a comparison with NaN is
        // false. With min 1 and max 10, one to nine links qualify.
        if (hit && anchors >= minAnchors && (std::isnan(maxAnchors) || anchors < maxAnchors))
            return 1;
    }
    return 0;
}

// Tests only that an iframe tag occurs; its attributes play no part.
double iframeSrc(ScanContext& scan, const EvalCall&) {
    return scan.mail().html().present && scan.mail().html().tagExists("iframe") ? 1 : 0;
}

double none(ScanContext&, const EvalCall&) {
    return 0; // every locale is accepted: no charset is far away
}

// These lists end with nullptr because the table stores no length for them. The names must stay in
// step with the strings htmlTest compares.
const char* const kHtmlTests[] = {
    "html", "font_low_contrast", "font_invalid_color", "form_action_mailto", "embeds", "font_face_bad",
    nullptr};
const char* const kHtmlValues[] = {"length", "non_space_len", nullptr};
// htmlValue answers the first two names, partFigure the rest.
const char* const kHtmlRanges[] = {
    "length",        "non_space_len",     "max_size",          "closed_extra_ratio",
    "bad_tag_ratio", "non_element_ratio", "obfuscation_ratio", nullptr};
const char* const kTextMatches[] = {"title", "comment", "anchor", nullptr};

// The third field is -1 except for html_text_match, the one function here that reads call.pattern.
const EvalFunction kFunctions[] = {
    {"html_test", htmlTest, -1, kHtmlTests},
    {"html_image_only", imageOnly, -1, nullptr},
    {"html_image_ratio", imageRatio, -1, nullptr},
    {"html_range", htmlRange, -1, kHtmlRanges},
    {"html_eval", htmlEval, -1, kHtmlValues},
    {"html_tag_exists", tagExists, -1, nullptr},
    {"html_tag_balance", tagBalance, -1, nullptr},
    {"html_text_match", textMatch, 1, kTextMatches},
    {"check_iframe_src", iframeSrc, -1, nullptr},
    {"html_charset_faraway", none, -1, nullptr},
    {"check_https_http_mismatch", httpsHttpMismatch, -1, nullptr},
};
} // namespace

EvalTable htmlEvalFunctions() {
    return {kFunctions, std::size(kFunctions)};
}

} // namespace spamengine

// A mail taken apart for scoring: its headers, the text of its body parts and the URIs they name.
#include "mailmessage.h"
#include "charset.h"

#include "decode.h"
#include "htmltext.h"
#include "uris.h"

#include <algorithm>
#include <cctype>

namespace spamengine {

namespace {
std::string lower(std::string_view s) {
    // The result has as many bytes as the input. The function parameter relies on this when it
    // finds an offset in the lowered copy and cuts the value from the original.
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// One line of `text` from `pos` without its line end; `next` is where the following line starts.
std::string_view lineAt(std::string_view text, size_t pos, size_t& next) {
    // For "a\r\nb" at 0 the line is "a" and next is 3. A last line without a line feed sets next
    // to the end of the text, which is what ends the callers' loops.
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool isHeaderStart(std::string_view line, size_t& colon) {
    colon = line.find(':');
    // A name has 1 to 200 printable characters and no blank, so "Subject : x" is refused. A line
    // refused here usually ends the header block in readHeaders.
    if (colon == 0 || colon == std::string_view::npos || colon > 200)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c <= 32 || c >= 127)
            return false;
    }
    return true;
}

struct ContentType {
    // These defaults stand when there is no Content-Type header; the type also stands when the
    // header's value has no slash.
    std::string type = "text/plain";
    std::string boundary, charset, name;
    bool given = false;
};

// A parameter value of a structured header, quotes removed.
std::string parameter(std::string_view value, std::string_view name) {
    // The search runs on a lowered copy, so name must be given in lower case. The result is cut
    // from the original, because a boundary has to keep its case.
    std::string low = lower(value);
    size_t pos = 0;
    while ((pos = low.find(name, pos)) != std::string::npos) {
        size_t before = pos;
        pos += name.size();
        while (before > 0 && (low[before - 1] == ' ' || low[before - 1] == '\t'))
            --before;
        // A match counts only at the start or after a semicolon. Without this, a search for "name"
        // would also hit the end of "filename=".
        if (before > 0 && low[before - 1] != ';')
            continue;
        size_t i = pos;
        while (i < low.size() && isspace(static_cast<unsigned char>(low[i])))
            ++i;
        if (i >= low.size() || low[i] != '=')
            continue;
        ++i;
        while (i < low.size() && isspace(static_cast<unsigned char>(low[i])))
            ++i;
        if (i < low.size() && low[i] == '"') {
            // A quoted value may hold semicolons and blanks. If the closing quote is missing, the
            // rest of the header is taken.
            size_t end = value.find('"', i + 1);
            return std::string(
                value.substr(i + 1, (end == std::string_view::npos ? value.size() : end) - i - 1));
        }
        size_t end = i;
        while (end < value.size() && value[end] != ';' && !isspace(static_cast<unsigned char>(value[end])))
            ++end;
        return std::string(value.substr(i, end - i));
    }
    return {};
}

// The first Content-Type header decides and later ones are ignored. The values must have been
// through finishHeaders, which is what fills them.
ContentType contentType(const std::vector<HeaderField>& headers) {
    ContentType ct;
    for (const HeaderField& h : headers)
        if (h.lowerName == "content-type") {
            std::string_view v = h.value;
            size_t semi = v.find(';');
            std::string type = lower(trim(v.substr(0, semi)));
            if (type.find('/') != std::string::npos)
                ct.type = type;
            ct.boundary = parameter(v, "boundary");
            ct.charset = lower(parameter(v, "charset"));
            ct.name = parameter(v, "name");
            ct.given = true;
            break;
        }
    return ct;
}

// Returns the first match, unlike MailMessage::header, which joins them all. A missing header and
// an empty one look the same to the caller.
std::string headerValue(const std::vector<HeaderField>& headers, std::string_view lowerName) {
    for (const HeaderField& h : headers)
        if (h.lowerName == lowerName)
            return h.value;
    return {};
}

std::string transferEncoding(const std::vector<HeaderField>& headers) {
    return lower(trim(headerValue(headers, "content-transfer-encoding")));
}

// Line lengths and blanks of an encoded body, for the MIME tests.
void measureEncoding(std::string_view body, const std::string& enc, MimePart& part) {
    size_t pos = 0;
    while (pos < body.size()) {
        size_t next;
        std::string_view line = lineAt(body, pos, next);
        pos = next;
        if (enc == "base64") {
            std::string_view t = trim(line);
            // Blanks at the ends are trimmed off before measuring, so they count neither toward
            // the length nor as blanks inside the line.
            part.base64MaxLine = std::max<unsigned>(part.base64MaxLine, static_cast<unsigned>(t.size()));
            if (t.find_first_of(" \t") != std::string_view::npos)
                part.base64Blanks = true;
        } else if (enc == "quoted-printable" && line.size() > 76)
            part.qpLongLine = true;
    }
}

// Plain text as paragraphs: the lines of a paragraph joined by blanks, one paragraph a line.
void appendParagraphs(std::string_view text, std::string& out, size_t limit) {
    size_t pos = 0;
    bool inParagraph = false;
    while (pos < text.size() && out.size() < limit) {
        size_t next;
        std::string_view line = trim(lineAt(text, pos, next));
        pos = next;
        if (line.empty()) {
            if (inParagraph)
                out += '\n';
            inParagraph = false;
            continue;
        }
        // Joins wrapped lines so that a phrase broken across them can still match: "a\nb\n\n\nc"
        // becomes "a b\nc\n".
        if (inParagraph)
            out += ' ';
        // Appends only what still fits. If the joining blank took the last free byte, the room is
        // 0 and nothing of the line is added. The closing line feed is not counted, so the text
        // can end one byte past the limit.
        out.append(line.substr(0, limit - std::min(limit, out.size())));
        inParagraph = true;
    }
    if (inParagraph)
        out += '\n';
}

// Text of one paragraph a line: the lines that hold text.
void appendLines(std::string_view text, std::string& out, size_t limit) {
    size_t pos = 0;
    while (pos < text.size() && out.size() < limit) {
        size_t next;
        std::string_view line = trim(lineAt(text, pos, next));
        pos = next;
        if (line.empty())
            continue;
        out.append(line.substr(0, limit - std::min(limit, out.size())));
        out += '\n';
    }
}
} // namespace

// Takes the mail apart recursively and writes every result straight into the MailMessage. Headers
// are read by readHeaders and must pass through finishHeaders before entity looks at them. From
// there entity records a MimePart and, by its type, hands the body to multipart, which calls
// entity again for each piece, to itself for an enclosed message, or to addText. The part counter,
// texts, URIs and flags are shared by all levels, so the limits hold for the whole mail and not
// for one branch.
class MailMessage::Parser {
  public:
    Parser(MailMessage& m, const MailLimits& limits) : m_(m), limits_(limits) {}

    // Reads the header block from `pos`; returns where the body starts.
    size_t readHeaders(std::string_view text, size_t pos, std::vector<HeaderField>& out, bool top,
                       bool* separator = nullptr) {
        // Only the very first line of a mail may be a mailbox "From " line, which is skipped; a
        // later one ends the block.
        bool first = true;
        while (pos < text.size()) {
            size_t next;
            std::string_view line = lineAt(text, pos, next);
            // The blank line is consumed and reported through separator. On the other ways out
            // separator stays untouched, so the caller must set it to false beforehand.
            if (line.empty()) {
                if (separator)
                    *separator = true;
                return next;
            }
            size_t colon;
            // A folded line belongs to the header before it. Its line feed and leading blank stay
            // in raw; finishHeaders takes out only the line feed.
            if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
                out.back().raw += '\n';
                out.back().raw += line;
            } else if (isHeaderStart(line, colon)) {
                // Headers over the limit are dropped, but reading goes on, because the start of
                // the body still has to be found.
                if (out.size() >= limits_.maxHeaders) {
                    m_.truncated_ = true;
                } else {
                    HeaderField h;
                    h.name = std::string(line.substr(0, colon));
                    h.lowerName = lower(h.name);
                    std::string_view rest = line.substr(colon + 1);
                    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
                        rest.remove_prefix(1);
                    h.raw = std::string(rest);
                    out.push_back(std::move(h));
                }
            } else if (!(top && first && line.substr(0, 5) == "From ")) {
                // A line that is no header ends the block: the text that follows is body.
                return pos;
            }
            first = false;
            pos = next;
        }
        return pos;
    }

    static void finishHeaders(std::vector<HeaderField>& headers) {
        // Fills value from raw. Only line breaks are removed, so "a\n b" becomes "a b" with the
        // blank that began the folded line. Trimming comes before decoding, so blanks that come
        // out of an encoded word are not trimmed here.
        for (HeaderField& h : headers) {
            std::string unfolded;
            for (char c : h.raw)
                if (c != '\n' && c != '\r')
                    unfolded += c;
            h.value = decodeEncodedWords(trim(unfolded));
        }
    }

    // With given set, text is the body alone and its headers are already finished; with null, text
    // starts with headers of its own. The value of alternative is the index of the
    // multipart/alternative directly around this part, or -1.
    void entity(std::string_view text, unsigned depth, const std::vector<HeaderField>* given,
                int alternative = -1) {
        // The counter rises before the test, so a part refused for its depth uses up the count as
        // well. A refused part leaves no MimePart, only the flags.
        if (++m_.partCount_ > limits_.maxParts || depth > limits_.maxDepth) {
            m_.truncated_ = true;
            m_.flags_.mimePartLimitExceeded = true;
            return;
        }
        std::vector<HeaderField> own;
        size_t bodyStart = 0;
        if (!given) {
            bool separator = false;
            bodyStart = readHeaders(text, 0, own, false, &separator);
            finishHeaders(own);
            // A part that opens with a blank line has a separator but no headers. One whose
            // headers run into the text, or to its end, has headers but no separator.
            if (own.empty())
                m_.flags_.missingMimeHeaders = true;
            else if (!separator)
                m_.flags_.missingMimeHeadBodySeparator = true;
        }
        const std::vector<HeaderField>& headers = given ? *given : own;
        std::string_view body = text.substr(std::min(bodyStart, text.size()));
        ContentType ct = contentType(headers);
        // An index and not a reference is kept, because nested entity calls add to the same list.
        // The part is added before its children, so the list follows the order of the mail.
        size_t index = m_.mimeParts_.size();
        {
            MimePart part;
            part.headers = headers;
            part.type = ct.type;
            part.charset = ct.charset;
            part.encoding = transferEncoding(headers);
            std::string disposition = headerValue(headers, "content-disposition");
            part.disposition = lower(trim(disposition.substr(0, disposition.find(';'))));
            part.filename = parameter(disposition, "filename");
            // The name in Content-Type serves only when Content-Disposition gives no filename.
            if (part.filename.empty())
                part.filename = ct.name;
            part.depth = depth;
            part.inAlternative = alternative >= 0;
            part.alternativeGroup = alternative;
            part.encodedSize = body.size();
            measureEncoding(body, part.encoding, part);
            m_.mimeParts_.push_back(std::move(part));
        }
        if (ct.type.rfind("multipart/", 0) == 0 && !ct.boundary.empty()) {
            m_.mimeParts_[index].leaf = false;
            // The group number reaches direct children only: parts in a multipart/mixed inside the
            // alternative get -1 again.
            int group = ct.type == "multipart/alternative" ? static_cast<int>(index) : -1;
            if (multipart(body, ct.boundary, depth, group))
                return;
            ct.type = "text/plain"; // no delimiter found: show the body as it is
            // Only the local type changes to text/plain. The recorded MimePart keeps the multipart
            // type it declared.
            m_.mimeParts_[index].leaf = true;
        }
        // The enclosed message reads its own headers, which end up in its MimePart and not among
        // the headers of the mail. It also counts one level deeper, so messages nested in messages
        // stop at maxDepth.
        if (ct.type == "message/rfc822") {
            m_.mimeParts_[index].leaf = false;
            entity(body, depth + 1, nullptr);
            return;
        }
        if (ct.type.rfind("image/", 0) == 0) {
            // Images are not scored as text; the image tests read their sizes from the header.
            if (m_.mimeParts_[index].encoding == "base64")
                m_.mimeParts_[index].media = decodeBase64(body, limits_.maxText);
            return;
        }
        if (ct.type.rfind("text/", 0) != 0)
            return; // attachments and other media are not scored
        // This reference stays good because nothing below adds to the list of parts.
        const std::string& enc = m_.mimeParts_[index].encoding;
        std::string decoded;
        if (enc == "base64")
            decoded = decodeBase64(body, limits_.maxText);
        else if (enc == "quoted-printable")
            decoded = decodeQuotedPrintable(body, limits_.maxText);
        else
            decoded = std::string(body.substr(0, limits_.maxText));
        // Body rules see the text in UTF-8; raw-body rules the bytes as the part carries them.
        std::string visible =
            addText(decoded, toUtf8(decoded, ct.charset, limits_.maxText), ct.type == "text/html");
        // Moved only now, since addText above still reads the decoded bytes.
        m_.mimeParts_[index].text = std::move(decoded);
        m_.mimeParts_[index].visible = std::move(visible);
    }

    bool multipart(std::string_view body, const std::string& boundary, unsigned depth, int group) {
        std::string delimiter = "--" + boundary;
        std::vector<std::string_view> parts;
        size_t pos = 0, partStart = std::string_view::npos;
        bool closed = false;
        while (pos < body.size() && !closed) {
            size_t next;
            std::string_view line = lineAt(body, pos, next);
            // The prefix alone is not enough. With the boundary "ab", the line "--abc" leaves "c"
            // and is not taken for a delimiter, so an inner boundary may extend an outer one.
            if (line.size() >= delimiter.size() && line.substr(0, delimiter.size()) == delimiter) {
                std::string_view after = trim(line.substr(delimiter.size()));
                if (after.empty() || after == "--") {
                    // Before the first delimiter there is no start yet, so the preamble is
                    // dropped.
                    if (partStart != std::string_view::npos)
                        parts.push_back(body.substr(partStart, pos - partStart));
                    partStart = next;
                    closed = after == "--";
                }
            }
            pos = next;
        }
        if (!closed && partStart != std::string_view::npos && partStart < body.size())
            parts.push_back(body.substr(partStart)); // a multipart cut short keeps its last part
        // False means that no delimiter line was seen at all, and entity then shows the body as
        // text. A body that ends right after its first delimiter has no parts but still returns
        // true.
        if (parts.empty() && partStart == std::string_view::npos)
            return false;
        // After the closing delimiter pos is already at the following line, so only text behind it
        // counts; blank lines do not.
        if (closed && !trim(body.substr(std::min(pos, body.size()))).empty())
            m_.flags_.mimeEpilogueExists = true;
        for (std::string_view part : parts)
            entity(part, depth + 1, nullptr, group);
        return true;
    }

    // Adds a text part to the texts of the mail; returns the text a reader sees of it.
    std::string addText(const std::string& decoded, const std::string& text, bool html) {
        std::string& raw = m_.rawBody_;
        // The raw text takes the decoded bytes before any change of charset, while everything
        // below works on the UTF-8 text.
        if (raw.size() < limits_.maxText) {
            // Line ends as line feeds alone, so that $ of a pattern meets the end of a line.
            for (size_t i = 0; i < decoded.size() && raw.size() < limits_.maxText; ++i)
                if (!(decoded[i] == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n'))
                    raw += decoded[i];
            // Ends the part with a line feed so that its last line does not run into the next
            // part's first.
            if (!raw.empty() && raw.back() != '\n')
                raw += '\n';
        }
        std::string visible;
        if (html) {
            HtmlText rendered = renderHtml(text, limits_.maxText);
            for (const auto& [type, link] : rendered.typedLinks) {
                // Links from the markup go first. A link that comes back empty from normaliseLink
                // adds neither a URI nor a detail.
                std::string uri = normaliseLink(link);
                if (!uri.empty()) {
                    extractUris(uri, m_.uris_, limits_.maxUris);
                    addDetail(link, uri, type, rendered);
                }
            }
            // Remembers the end of the list, so that only URIs added from the visible text get a
            // "parsed" detail. This relies on extractUris adding at the end.
            size_t before = m_.uris_.size();
            extractUris(rendered.text, m_.uris_, limits_.maxUris);
            for (size_t k = before; k < m_.uris_.size(); ++k)
                addDetail(m_.uris_[k], m_.uris_[k], "parsed", rendered);
            // Rendered HTML holds a block a line: each is a paragraph of its own.
            appendLines(rendered.text, m_.bodyText_, limits_.maxText);
            // Must come before the move below, because mergeHtml measures the rendered text.
            mergeHtml(rendered, text.size());
            visible = std::move(rendered.text);
        } else {
            size_t before = m_.uris_.size();
            extractUris(text, m_.uris_, limits_.maxUris);
            for (size_t k = before; k < m_.uris_.size(); ++k)
                addDetail(m_.uris_[k], m_.uris_[k], "parsed", {});
            appendParagraphs(text, m_.bodyText_, limits_.maxText);
            visible = text;
        }
        // Reaching the limit exactly counts as truncated too, since nothing tells here whether
        // more text was to follow.
        if (m_.bodyText_.size() >= limits_.maxText || raw.size() >= limits_.maxText)
            m_.truncated_ = true;
        return visible;
    }

    void addDetail(const std::string& raw, const std::string& cleaned, const std::string& type,
                   const HtmlText& html) {
        // The details have the same limit as the URIs but are counted on their own.
        if (m_.uriDetails_.size() >= limits_.maxUris)
            return;
        UriDetail d;
        d.raw = raw;
        d.cleaned = cleaned;
        d.type = type;
        // Anchors are compared with the link as written, so raw must be the href before
        // normaliseLink. Where several anchors share an href, the first one's text is used.
        for (const auto& [href, text] : html.anchors)
            if (href == raw) {
                d.text = text;
                break;
            }
        d.host = uriHost(cleaned);
        d.domain = d.host;
        m_.uriDetails_.push_back(std::move(d));
    }

    // Folds one HTML part into the facts of the whole mail: flags are joined by "or", counts and
    // sizes are added up. It runs once for each HTML part, in the order of the mail.
    void mergeHtml(const HtmlText& r, size_t htmlBytes) {
        HtmlFacts& h = m_.html_;
        h.present = h.present || r.markup;
        for (const std::string& t : r.tagsSeen)
            if (!h.tagExists(t))
                h.tagsSeen.push_back(t);
        for (const auto& entry : r.balance) {
            auto it = std::find_if(h.balance.begin(), h.balance.end(),
                                   [&](const auto& b) { return b.first == entry.first; });
            if (it == h.balance.end())
                h.balance.push_back(entry);
            else
                it->second += entry.second;
        }
        h.images += r.images;
        h.imageArea += r.imageArea;
        h.textLength += r.text.size();
        h.length += htmlBytes;
        for (char c : r.text)
            h.nonSpaceLength += !isspace(static_cast<unsigned char>(c));
        h.fontLowContrast = h.fontLowContrast || r.fontLowContrast;
        h.fontInvalidColor = h.fontInvalidColor || r.fontInvalidColor;
        h.formActionMailto = h.formActionMailto || r.formActionMailto;
        h.embeds = h.embeds || r.embeds;
        // The first title that is not empty wins.
        if (h.title.empty())
            h.title = r.title;
        h.comments.insert(h.comments.end(), r.comments.begin(), r.comments.end());
        h.anchors.insert(h.anchors.end(), r.anchors.begin(), r.anchors.end());
        // Marks where this part's anchors end, so it has to follow the insert above. Parts with 2
        // and 3 anchors give 2 and 5. Each part adds one entry here and one to figures, which
        // keeps the two in step.
        h.anchorPartEnds.push_back(h.anchors.size());
        h.figures.push_back(r.figures);
        h.fontFaceBad = h.fontFaceBad || r.figures.fontFaceBad;
    }

  private:
    MailMessage& m_;
    const MailLimits& limits_;
};

MailMessage MailMessage::parse(std::string_view data, const MailLimits& limits) {
    MailMessage m;
    // Cut before anything is read, so that the stored copy, the headers and the body all come from
    // the same bytes.
    if (data.size() > limits.maxInput) {
        data = data.substr(0, limits.maxInput);
        m.truncated_ = true;
    }
    m.full_ = std::string(data);
    Parser parser(m, limits);
    bool separator = false;
    size_t bodyStart = parser.readHeaders(data, 0, m.headers_, true, &separator);
    m.rawHeaderBlock_ = std::string(data.substr(0, bodyStart));
    // A mail that ends with its headers is not flagged; some text must follow without a blank line
    // before it.
    if (!separator && bodyStart < data.size())
        m.flags_.missingHeadBodySeparator = true;
    // Has to run before the loop below, the Subject lookup and entity, all of which read value.
    Parser::finishHeaders(m.headers_);
    for (const HeaderField& h : m.headers_) {
        m.allHeaders_ += h.name;
        m.allHeaders_ += ": ";
        m.allHeaders_ += h.value;
        m.allHeaders_ += '\n';
    }
    std::string subject;
    // The decoded subject opens the body text, so body rules see it as well. It is assigned and
    // not appended, and therefore has to come before entity.
    if (m.header("Subject", false, subject))
        m.bodyText_ = subject + "\n";
    parser.entity(data.substr(bodyStart), 0, &m.headers_);
    return m;
}

// Joins all headers of that name with line feeds, in the order of the mail. The result tells an
// empty header from a missing one; out is cleared in both cases.
bool MailMessage::header(std::string_view name, bool raw, std::string& out) const {
    std::string wanted = lower(name);
    bool found = false;
    out.clear();
    for (const HeaderField& h : headers_)
        if (h.lowerName == wanted) {
            if (found)
                out += '\n';
            out += raw ? h.raw : h.value;
            found = true;
        }
    return found;
}

// 0 means either balanced or not met at all; tagExists tells the two apart.
int HtmlFacts::tagBalance(const std::string& tag) const {
    for (const auto& [name, delta] : balance)
        if (name == tag)
            return delta;
    return 0;
}

bool HtmlFacts::tagExists(const std::string& tag) const {
    return std::find(tagsSeen.begin(), tagsSeen.end(), tag) != tagsSeen.end();
}

std::string uriHost(std::string_view uri) {
    size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos) {
        if (lower(uri.substr(0, 7)) == "mailto:") {
            size_t at = uri.find('@');
            if (at == std::string_view::npos)
                return {};
            std::string_view rest = uri.substr(at + 1);
            return lower(rest.substr(0, rest.find_first_of("?>&, ")));
        }
        return {};
    }
    std::string_view rest = uri.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#\\"));
    size_t at = rest.rfind('@');
    if (at != std::string_view::npos)
        rest = rest.substr(at + 1);
    // Has to come before the cut at the colon, because the address in brackets holds colons
    // itself: "[2001:db8::1]:80" gives "2001:db8::1".
    if (!rest.empty() && rest.front() == '[')
        return lower(rest.substr(1, rest.find(']') - 1));
    rest = rest.substr(0, rest.find(':'));
    std::string host = lower(rest);
    // Dots at the end go after the port is cut, so "example.com.:80" and "example.com" give the
    // same host.
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

std::string firstAddress(std::string_view value) {
    size_t open = value.find('<');
    if (open != std::string_view::npos) {
        size_t close = value.find('>', open);
        // An empty pair "<>" gives an empty address and ends the search. An opening bracket that
        // is never closed falls through to the words below.
        if (close != std::string_view::npos)
            return std::string(trim(value.substr(open + 1, close - open - 1)));
    }
    // No angle brackets: the first word with an at sign, or else the first word.
    size_t pos = 0;
    std::string_view firstWord;
    while (pos < value.size()) {
        while (pos < value.size() && (isspace(static_cast<unsigned char>(value[pos])) || value[pos] == ','))
            ++pos;
        size_t end = pos;
        while (end < value.size() && !isspace(static_cast<unsigned char>(value[end])) && value[end] != ',')
            ++end;
        std::string_view word = value.substr(pos, end - pos);
        if (word.find('@') != std::string_view::npos)
            return std::string(word);
        // Kept for values without an at sign: "undisclosed recipients" gives "undisclosed".
        if (firstWord.empty())
            firstWord = word;
        pos = end;
    }
    return std::string(firstWord);
}

std::string displayName(std::string_view value) {
    size_t open = value.find('<');
    // With an angle bracket the name is what stands before it, even if that is empty; a name in
    // round brackets is then not tried.
    if (open != std::string_view::npos) {
        std::string_view name = trim(value.substr(0, open));
        // The length test keeps a lone quote from being taken for both the opening and the closing
        // one.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        return std::string(name);
    }
    size_t paren = value.find('(');
    size_t close = value.rfind(')');
    if (paren != std::string_view::npos && close != std::string_view::npos && close > paren)
        return std::string(trim(value.substr(paren + 1, close - paren - 1)));
    return {};
}

} // namespace spamengine

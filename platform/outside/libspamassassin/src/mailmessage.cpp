// A mail taken apart for scoring: its headers, the text of its body parts and the URIs they name.
#include "mailmessage.h"

#include "decode.h"
#include "htmltext.h"
#include "uris.h"

#include <cctype>

namespace spamengine {

namespace {
std::string lower(std::string_view s) {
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
    std::string type = "text/plain";
    std::string boundary;
};

// A parameter value of a structured header, quotes removed.
std::string parameter(std::string_view value, std::string_view name) {
    std::string low = lower(value);
    size_t pos = 0;
    while ((pos = low.find(name, pos)) != std::string::npos) {
        size_t before = pos;
        pos += name.size();
        while (before > 0 && (low[before - 1] == ' ' || low[before - 1] == '\t'))
            --before;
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
            break;
        }
    return ct;
}

std::string transferEncoding(const std::vector<HeaderField>& headers) {
    for (const HeaderField& h : headers)
        if (h.lowerName == "content-transfer-encoding")
            return lower(trim(h.value));
    return {};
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
        if (inParagraph)
            out += ' ';
        out.append(line.substr(0, limit - std::min(limit, out.size())));
        inParagraph = true;
    }
    if (inParagraph)
        out += '\n';
}
} // namespace

class MailMessage::Parser {
  public:
    Parser(MailMessage& m, const MailLimits& limits) : m_(m), limits_(limits) {}

    // Reads the header block from `pos`; returns where the body starts.
    size_t readHeaders(std::string_view text, size_t pos, std::vector<HeaderField>& out, bool top) {
        bool first = true;
        while (pos < text.size()) {
            size_t next;
            std::string_view line = lineAt(text, pos, next);
            if (line.empty())
                return next;
            size_t colon;
            if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
                out.back().raw += '\n';
                out.back().raw += line;
            } else if (isHeaderStart(line, colon)) {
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
        for (HeaderField& h : headers) {
            std::string unfolded;
            for (char c : h.raw)
                if (c != '\n' && c != '\r')
                    unfolded += c;
            h.value = decodeEncodedWords(trim(unfolded));
        }
    }

    void entity(std::string_view text, unsigned depth, const std::vector<HeaderField>* given) {
        if (++m_.parts_ > limits_.maxParts || depth > limits_.maxDepth) {
            m_.truncated_ = true;
            return;
        }
        std::vector<HeaderField> own;
        size_t bodyStart = 0;
        if (!given) {
            bodyStart = readHeaders(text, 0, own, false);
            finishHeaders(own);
        }
        const std::vector<HeaderField>& headers = given ? *given : own;
        std::string_view body = text.substr(bodyStart);
        ContentType ct = contentType(headers);
        if (ct.type.rfind("multipart/", 0) == 0 && !ct.boundary.empty()) {
            if (multipart(body, ct.boundary, depth))
                return;
            ct.type = "text/plain"; // no delimiter found: show the body as it is
        }
        if (ct.type == "message/rfc822") {
            entity(body, depth + 1, nullptr);
            return;
        }
        if (ct.type.rfind("text/", 0) != 0)
            return; // attachments and other media are not scored
        std::string enc = transferEncoding(headers);
        std::string decoded;
        if (enc == "base64")
            decoded = decodeBase64(body, limits_.maxText);
        else if (enc == "quoted-printable")
            decoded = decodeQuotedPrintable(body, limits_.maxText);
        else
            decoded = std::string(body.substr(0, limits_.maxText));
        addText(decoded, ct.type == "text/html");
    }

    bool multipart(std::string_view body, const std::string& boundary, unsigned depth) {
        std::string delimiter = "--" + boundary;
        std::vector<std::string_view> parts;
        size_t pos = 0, partStart = std::string_view::npos;
        bool closed = false;
        while (pos < body.size() && !closed) {
            size_t next;
            std::string_view line = lineAt(body, pos, next);
            if (line.size() >= delimiter.size() && line.substr(0, delimiter.size()) == delimiter) {
                std::string_view after = trim(line.substr(delimiter.size()));
                if (after.empty() || after == "--") {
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
        if (parts.empty() && partStart == std::string_view::npos)
            return false;
        for (std::string_view part : parts)
            entity(part, depth + 1, nullptr);
        return true;
    }

    void addText(const std::string& decoded, bool html) {
        std::string& raw = m_.rawBody_;
        if (raw.size() < limits_.maxText) {
            // Line ends as line feeds alone, so that $ of a pattern meets the end of a line.
            for (size_t i = 0; i < decoded.size() && raw.size() < limits_.maxText; ++i)
                if (!(decoded[i] == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n'))
                    raw += decoded[i];
            if (!raw.empty() && raw.back() != '\n')
                raw += '\n';
        }
        if (html) {
            HtmlText rendered = renderHtml(decoded, limits_.maxText);
            for (const std::string& link : rendered.links) {
                std::string uri = normaliseLink(link);
                if (!uri.empty())
                    extractUris(uri, m_.uris_, limits_.maxUris);
            }
            extractUris(rendered.text, m_.uris_, limits_.maxUris);
            appendParagraphs(rendered.text, m_.bodyText_, limits_.maxText);
        } else {
            extractUris(decoded, m_.uris_, limits_.maxUris);
            appendParagraphs(decoded, m_.bodyText_, limits_.maxText);
        }
        if (m_.bodyText_.size() >= limits_.maxText || raw.size() >= limits_.maxText)
            m_.truncated_ = true;
    }

  private:
    MailMessage& m_;
    const MailLimits& limits_;
};

MailMessage MailMessage::parse(std::string_view data, const MailLimits& limits) {
    MailMessage m;
    if (data.size() > limits.maxInput) {
        data = data.substr(0, limits.maxInput);
        m.truncated_ = true;
    }
    m.full_ = std::string(data);
    Parser parser(m, limits);
    size_t bodyStart = parser.readHeaders(data, 0, m.headers_, true);
    Parser::finishHeaders(m.headers_);
    for (const HeaderField& h : m.headers_) {
        m.allHeaders_ += h.name;
        m.allHeaders_ += ": ";
        m.allHeaders_ += h.value;
        m.allHeaders_ += '\n';
    }
    std::string subject;
    if (m.header("Subject", false, subject))
        m.bodyText_ = subject + "\n";
    parser.entity(data.substr(bodyStart), 0, &m.headers_);
    return m;
}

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

std::string firstAddress(std::string_view value) {
    size_t open = value.find('<');
    if (open != std::string_view::npos) {
        size_t close = value.find('>', open);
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
        if (firstWord.empty())
            firstWord = word;
        pos = end;
    }
    return std::string(firstWord);
}

std::string displayName(std::string_view value) {
    size_t open = value.find('<');
    if (open != std::string_view::npos) {
        std::string_view name = trim(value.substr(0, open));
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

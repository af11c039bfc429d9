// Eval functions of the MIME structure: parts, encodings, charsets and what parsing found.
#include "evalfunctions.h"
#include "evalutil.h"
#include "scancontext.h"

#include <iterator>

namespace spamengine {

using namespace evalutil;

namespace {
bool isAsciiCharset(const std::string& charset) {
    return charset.empty() || charset == "us-ascii" || charset == "ascii";
}

bool sevenBit(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

double checkForMime(ScanContext& scan, const EvalCall& call) {
    const std::string& what = arg(call, 0);
    const auto& parts = scan.mail().parts();
    unsigned base64 = 0, qp = 0;
    for (const MimePart& p : parts) {
        if (!p.leaf)
            continue;
        base64 += p.encoding == "base64";
        qp += p.encoding == "quoted-printable";
        if (what == "mime_attachment" && (p.disposition == "attachment" || !p.filename.empty()))
            return 1;
        if (what == "mime_base64_blanks" && p.base64Blanks)
            return 1;
        if (what == "mime_qp_long_line" && p.qpLongLine)
            return 1;
        if (what == "mime_base64_encoded_text" && p.encoding == "base64" && p.type.rfind("text/", 0) == 0 &&
            isAsciiCharset(p.charset) && sevenBit(p.text))
            return 1;
        if (what == "mime_bad_iso_charset" && p.charset.rfind("iso-", 0) == 0 &&
            p.charset.rfind("iso-8859-", 0) != 0 && p.charset.rfind("iso-2022-", 0) != 0 &&
            p.charset.rfind("iso-10646", 0) != 0)
            return 1;
    }
    if (what == "mime_base64_count")
        return base64;
    if (what == "mime_qp_count")
        return qp;
    if (what == "mimepart_limit_exceeded")
        return scan.mail().flags().mimePartLimitExceeded ? 1 : 0;
    return 0;
}

double mimeHtml(ScanContext& scan, const EvalCall&) {
    for (const MimePart& p : scan.mail().parts())
        if (p.leaf && p.type == "text/html" && scan.mail().html().present)
            return 1;
    return 0;
}

// Every text part is HTML (and there is one).
double mimeHtmlOnly(ScanContext& scan, const EvalCall&) {
    bool html = false;
    for (const MimePart& p : scan.mail().parts()) {
        if (!p.leaf)
            continue;
        if (p.type == "text/html")
            html = true;
        else if (p.type.rfind("text/", 0) == 0)
            return 0;
    }
    return html && scan.mail().html().present ? 1 : 0;
}

double parseFlags(ScanContext& scan, const EvalCall& call) {
    const ParseFlags& f = scan.mail().flags();
    const std::string& what = arg(call, 0);
    if (what == "missing_head_body_separator")
        return f.missingHeadBodySeparator;
    if (what == "missing_mime_head_body_separator")
        return f.missingMimeHeadBodySeparator;
    if (what == "truncated_header")
        return f.truncatedHeader;
    if (what == "mime_epilogue_exists")
        return f.mimeEpilogueExists;
    if (what == "missing_mime_headers")
        return f.missingMimeHeaders;
    return 0;
}

// A base64 part with lines of at least `min` (and at most `max`) characters.
double base64Length(ScanContext& scan, const EvalCall& call) {
    double min = number(call, 0, 0), max = number(call, 1, INFINITY);
    for (const MimePart& p : scan.mail().parts())
        if (p.leaf && p.encoding == "base64" && p.base64MaxLine >= min && p.base64MaxLine <= max)
            return 1;
    return 0;
}

double none(ScanContext&, const EvalCall&) {
    return 0; // every locale is accepted: no charset is far away
}

// Percent of the letters of the body text that are capitals, in (min, max].
double uppercase(ScanContext& scan, const EvalCall& call) {
    const std::string& body = scan.mail().bodyText();
    size_t start = body.find('\n'); // the subject line is no part of it
    start = start == std::string::npos ? body.size() : start + 1;
    if (body.size() - start < 200)
        return 0;
    size_t upper = 0, letters = 0;
    for (size_t i = start; i < body.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        if (isupper(c))
            ++upper, ++letters;
        else if (islower(c))
            ++letters;
    }
    if (letters == 0)
        return 0;
    double percent = 100.0 * static_cast<double>(upper) / static_cast<double>(letters);
    return inRange(percent, number(call, 0, 0), number(call, 1, 100)) ? 1 : 0;
}

// Ratio of characters written as HTML numeric entities (&#1234;) to the text, at least `ratio`.
double abundantUnicode(ScanContext& scan, const EvalCall& call) {
    double ratio = number(call, 0, 0.02);
    for (const MimePart& p : scan.mail().parts()) {
        if (!p.leaf || p.type.rfind("text/", 0) != 0 || p.text.empty())
            continue;
        size_t entities = 0;
        for (size_t i = p.text.find("&#"); i != std::string::npos; i = p.text.find("&#", i + 2))
            ++entities;
        if (entities > 0 && static_cast<double>(entities) / static_cast<double>(p.text.size()) >= ratio)
            return 1;
    }
    return 0;
}

// A part declared us-ascii that holds bytes beyond ASCII.
double asciiTextIllegal(ScanContext& scan, const EvalCall&) {
    for (const MimePart& p : scan.mail().parts())
        if (p.leaf && p.type == "text/plain" && (p.charset == "us-ascii" || p.charset == "ascii") &&
            !sevenBit(p.text))
            return 1;
    return 0;
}

// multipart/alternative with a part that is neither text/plain nor text/html.
double maNonText(ScanContext& scan, const EvalCall&) {
    for (const MimePart& p : scan.mail().parts())
        if (p.inAlternative && p.type.rfind("text/", 0) != 0 && p.type.rfind("multipart/", 0) != 0)
            return 1;
    return 0;
}

const char* const kMimeTests[] = {"mime_attachment",      "mime_base64_blanks",
                                  "mime_qp_long_line",    "mime_base64_encoded_text",
                                  "mime_bad_iso_charset", "mime_base64_count",
                                  "mime_qp_count",        "mimepart_limit_exceeded",
                                  "mime_faraway_charset", nullptr};
const char* const kParseFlags[] = {"missing_head_body_separator",
                                   "missing_mime_head_body_separator",
                                   "truncated_header",
                                   "mime_epilogue_exists",
                                   "missing_mime_headers",
                                   nullptr};

const EvalFunction kFunctions[] = {
    {"check_for_mime", checkForMime, -1, kMimeTests},
    {"check_for_mime_html", mimeHtml, -1, nullptr},
    {"check_for_mime_html_only", mimeHtmlOnly, -1, nullptr},
    {"check_msg_parse_flags", parseFlags, -1, kParseFlags},
    {"check_base64_length", base64Length, -1, nullptr},
    {"check_for_faraway_charset", none, -1, nullptr},
    {"check_for_uppercase", uppercase, -1, nullptr},
    {"check_abundant_unicode_ratio", abundantUnicode, -1, nullptr},
    {"check_for_ascii_text_illegal", asciiTextIllegal, -1, nullptr},
    {"check_ma_non_text", maNonText, -1, nullptr},
};
} // namespace

EvalTable mimeEvalFunctions() {
    return {kFunctions, std::size(kFunctions)};
}

} // namespace spamengine

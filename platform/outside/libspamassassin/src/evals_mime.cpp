// Eval functions of the MIME structure: parts, encodings, charsets and what parsing found.
#include "evalfunctions.h"
#include "evalutil.h"
#include "scancontext.h"

#include <iterator>
#include <string>
#include <string_view>

namespace spamengine {

using namespace evalutil;

namespace {
// Answers rule tests about a message's MIME structure by walking the part list that the scan
// context holds. Results are 1 or 0, except for two tests that return a count. Most functions stop
// at the first part that matches and give 0 when the walk ends without one. Where one function
// serves several tests, the first argument of the call says which is meant. The table near the end
// ties rule names to functions, and mimeEvalFunctions hands it out. Nothing is kept between calls.
bool isAsciiCharset(const std::string& charset) {
    return charset.empty() || charset == "us-ascii" || charset == "ascii";
}

// The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and pass
// as smaller than 0x80. An empty text counts as seven-bit.
bool sevenBit(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// One loop serves all tests: the yes/no tests return from inside it at the first matching leaf,
// while the two counts need it to run to the end. A name that no branch knows gives 0.
double checkForMime(ScanContext& scan, const EvalCall& call) {
    const std::string& what = arg(call, 0);
    const auto& parts = scan.mail().parts();
    unsigned base64 = 0, qp = 0;
    for (const MimePart& p : parts) {
        if (!p.leaf)
            continue;
        base64 += p.encoding == "base64";
        qp += p.encoding == "quoted-printable";
        // A file name alone is enough, so an inline image that carries one counts as an attachment
        // too.
        if (what == "mime_attachment" && (p.disposition == "attachment" || !p.filename.empty()))
            return 1;
        if (what == "mime_base64_blanks" && p.base64Blanks)
            return 1;
        if (what == "mime_qp_long_line" && p.qpLongLine)
            return 1;
        // Base64 around text that plain ASCII could have carried. Calling rfind with position 0
        // compares only at the start of the string, so it serves as a "begins with" test here and
        // below.
        if (what == "mime_base64_encoded_text" && p.encoding == "base64" && p.type.rfind("text/", 0) == 0 &&
            isAsciiCharset(p.charset) && sevenBit(p.text))
            return 1;
        // A charset that starts like an ISO name but belongs to none of the three accepted
        // families. "iso-8859-1" passes as good; "iso-8859" without the second hyphen is reported.
        // The comparison is by case, so it expects lower-case names.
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
    // Parts that are not text, such as images, have no influence. Any other text subtype,
    // text/calendar as much as text/plain, ends the test with 0.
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
    // Both bounds are inclusive. With 79 as the only argument, a part whose longest line has 76
    // characters fails and one with 100 passes, since the upper bound is then infinite.
    double min = number(call, 0, 0), max = number(call, 1, INFINITY);
    for (const MimePart& p : scan.mail().parts())
        if (p.leaf && p.encoding == "base64" && p.base64MaxLine >= min && p.base64MaxLine <= max)
            return 1;
    return 0;
}

double none(ScanContext&, const EvalCall&) {
    return 0; // every locale is accepted: no charset is far away
}

// Charsets whose text, read as single bytes, looks like capitals to the case test.
bool charsetLooksLikeCapitals(std::string_view charset) {
    if (charset.empty())
        return false;
    std::string name = lower(charset);
    // A name with any character outside this set is not looked up at all, so stray punctuation
    // cannot lead to a match by substring.
    if (name.find_first_not_of("-_abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
        return false;
    // The families are matched anywhere in the name: "iso-2022-jp" is found by "jp", "shift_jis"
    // by "jis", "gb2312" by "gb".
    for (const char* family : {"koi", "jp", "jis", "euc", "gb", "big5", "isoir", "cp1251", "windows-1251",
                               "georgianps", "pt154", "tis"})
        if (name.find(family) != std::string::npos)
            return true;
    return false;
}

// A line of base64 left in the text (a forwarded message): two groups of 60 to 76 such characters.
bool looksLikeBase64(std::string_view line) {
    size_t pos = 0;
    for (int group = 0; group < 2; ++group) {
        size_t n = 0;
        while (pos + n < line.size() &&
               (isalnum(static_cast<unsigned char>(line[pos + n])) || line[pos + n] == '+' ||
                line[pos + n] == '/' || line[pos + n] == '='))
            ++n;
        // Each group must be followed by a space, the second one as well. With two groups of 76,
        // the first ends at index 76 and the second is read from 77; a line that stops right after
        // it is not recognised.
        if (n < 60 || n > 76 || pos + n >= line.size() || line[pos + n] != ' ')
            return false;
        pos += n + 1;
    }
    return true;
}

bool hasInnerBlank(std::string_view line) {
    // Looks for a blank with text on both sides. "a b" has one; " word" and "word " do not, so
    // lines of a single word are left out of the count of capitals.
    for (size_t i = 1; i + 1 < line.size(); ++i)
        if (isspace(static_cast<unsigned char>(line[i])) &&
            !isspace(static_cast<unsigned char>(line[i - 1]))) {
            size_t j = i;
            while (j < line.size() && isspace(static_cast<unsigned char>(line[j])))
                ++j;
            if (j < line.size())
                return true;
        }
    return false;
}

// Percent of capitals among the letters and digits of the body's lines that have words, in (min, max];
// nothing for short texts, or for charsets whose bytes read as capitals.
double uppercase(ScanContext& scan, const EvalCall& call) {
    // One such charset on any part, containers included, switches the test off for the whole
    // message.
    for (const MimePart& p : scan.mail().parts())
        if (charsetLooksLikeCapitals(p.charset))
            return 0;
    const std::string& body = scan.mail().bodyText();
    size_t length = 0, upper = 0, lowerOrDigit = 0;
    size_t pos = body.find('\n'); // the subject line is no part of it
    // A body without a line end holds nothing but the subject line, so the loop is skipped and the
    // length check returns 0.
    pos = pos == std::string::npos ? body.size() : pos + 1;
    while (pos < body.size()) {
        size_t nl = body.find('\n', pos);
        std::string line = body.substr(pos, (nl == std::string::npos ? body.size() : nl) - pos);
        pos = nl == std::string::npos ? body.size() : nl + 1;
        if (!hasInnerBlank(line) || looksLikeBase64(line))
            continue;
        // Text between the shift sequences of ISO-2022-JP is not Latin.
        size_t shiftIn = line.find("\x1b$B"), shiftOut = line.rfind("\x1b(B");
        // Removes everything from the first shift to the last shift back, with any Latin text
        // between two shifted runs. The 3 is the length of the closing sequence, and the order
        // check keeps the unsigned subtraction from wrapping.
        if (shiftIn != std::string::npos && shiftOut != std::string::npos && shiftOut > shiftIn)
            line.erase(shiftIn, shiftOut + 3 - shiftIn);
        // The length includes blanks and punctuation, whereas the percentage is taken from letters
        // and digits only.
        length += line.size();
        for (unsigned char c : line) {
            if (c >= 'A' && c <= 'Z')
                ++upper;
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                ++lowerOrDigit;
        }
    }
    // The second condition prevents a division by zero for a long body made of punctuation alone.
    if (length < 200 || upper + lowerOrDigit == 0)
        return 0;
    double percent = 100.0 * static_cast<double>(upper) / static_cast<double>(upper + lowerOrDigit);
    // The lower bound is exclusive: 300 capitals among 400 letters and digits give 75, which
    // matches the arguments 50 and 75 but not 75 and 100.
    return inRange(percent, number(call, 0, 0), number(call, 1, 100)) ? 1 : 0;
}

// Ratio of characters written as HTML numeric entities (&#1234;) to the text, at least `ratio`.
double abundantUnicode(ScanContext& scan, const EvalCall& call) {
    double ratio = number(call, 0, 0.02);
    for (const MimePart& p : scan.mail().parts()) {
        if (!p.leaf || p.type.rfind("text/", 0) != 0 || p.text.empty())
            continue;
        size_t entities = 0;
        // Only the opening "&#" is counted; what follows is not checked. Five of them in a text of
        // 200 bytes give 0.025, enough for the default ratio of 0.02.
        for (size_t i = p.text.find("&#"); i != std::string::npos; i = p.text.find("&#", i + 2))
            ++entities;
        if (entities > 0 && static_cast<double>(entities) / static_cast<double>(p.text.size()) >= ratio)
            return 1;
    }
    return 0;
}

// A part declared us-ascii that holds bytes beyond ASCII.
double asciiTextIllegal(ScanContext& scan, const EvalCall&) {
    // The charset has to be declared: unlike isAsciiCharset, this test does not take an absent one
    // for ASCII.
    for (const MimePart& p : scan.mail().parts())
        if (p.leaf && p.type == "text/plain" && (p.charset == "us-ascii" || p.charset == "ascii") &&
            !sevenBit(p.text))
            return 1;
    return 0;
}

// multipart/alternative with a part that is neither text/plain nor text/html.
double maNonText(ScanContext& scan, const EvalCall&) {
    // Every text/ subtype is accepted. A nested container, such as multipart/related around the
    // HTML, is no evidence either, hence the second prefix.
    for (const MimePart& p : scan.mail().parts())
        if (p.inAlternative && p.type.rfind("text/", 0) != 0 && p.type.rfind("multipart/", 0) != 0)
            return 1;
    return 0;
}

// The nullptr ends the list, because the table below stores only a pointer to it. The spelling has
// to agree with the comparisons in checkForMime.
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

// The array lives as long as the program, so the table may point into it. A new function can be
// reached only through a row of its own.
EvalTable mimeEvalFunctions() {
    return {kFunctions, std::size(kFunctions)};
}

} // namespace spamengine

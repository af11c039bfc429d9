// Header fields, parameters, transfer encodings and multipart bodies of MIME entities.  Mail is read
// as it comes: LF alone ends a line as CRLF does, and a part whose closing delimiter is missing runs
// to the end, so that nothing a reader's program would show is left out.
#include "CVH_UT_MimeEntity.h"

#include <map>
#include "plutf/digits.h"
#include "CVH_UT_Mime.h"
#include "CVH_UT_MimeInternal.h"

using namespace vhmime;

namespace {

// Takes mail text apart with views and positions, reading it a line at a time through LineAt.
// MimeSplitEntity separates header fields from body, and MimeSplitMultipart cuts a body at its
// delimiter lines and hands each piece to MimeSplitEntity. Both return views into the caller's
// text, which must outlive them. MimeHeaderField yields an unfolded field value, the form in which
// MimeMediaType reads it and in which MimeParameter can search it through NextParameter. No state
// is kept between calls.
constexpr size_t kMaxSections = 1000;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// One line of the text from pos: its bytes without the line break, and where the next one starts.
struct Line {
    std::string_view text;
    size_t next;
};

// For pos inside the text, next is always greater than pos, so loops that step by it end. "A:
// 1\r\nB" from 0 gives "A: 1" and next 6. Only one CR before the LF is dropped; a CR alone does
// not end a line.
Line LineAt(std::string_view text, size_t pos) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return {line, next};
}

// The length of the field name that starts the line ("Name:" or "Name :"), 0 when it is no field.
size_t FieldNameLength(std::string_view line) {
    size_t i = 0;
    // Bytes from 0x80 up fail one of the two range tests whether char is signed or not, so a name
    // is printable ASCII only. A folded line starts with a blank and therefore gives length 0.
    while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':')
        ++i;
    size_t name = i;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    return name > 0 && i < line.size() && line[i] == ':' ? name : 0;
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits inside the text; otherwise the '%' is copied as an
        // ordinary byte, so "50%" stays "50%" and "%41" becomes "A".
        int hi = text[i] == '%' && i + 2 < text.size() ? plutf::HexValue(text[i + 1]) : -1;
        int lo = hi >= 0 ? plutf::HexValue(text[i + 2]) : -1;
        if (lo >= 0) {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// An RFC 2231 value that names its charset and language first: what follows them.
std::string_view WithoutCharset(std::string_view text) {
    size_t first = text.find('\'');
    // Both quotes must be present: "utf-8'en'a%20b" gives "a%20b", while a value with fewer than
    // two quotes is returned whole.
    size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
    return second == std::string_view::npos ? text : text.substr(second + 1);
}

// The next "attribute=value" of a parameter list from *pPos (just after a ";"); the position is left
// after the value's ";" or at the end.
bool NextParameter(std::string_view field, size_t* pPos, std::string* pAttribute, std::string* pValue) {
    size_t pos = *pPos;
    if (pos >= field.size())
        return false;
    size_t eq = field.find_first_of("=;", pos);
    // A ";" or the end before any "=" means an attribute without a value. It is still reported,
    // with an empty value, so that the caller goes on to the parameters after it.
    if (eq == std::string_view::npos || field[eq] == ';') {
        *pAttribute = Lower(Trim(field.substr(pos, eq == std::string_view::npos ? eq : eq - pos)));
        pValue->clear();
        *pPos = eq == std::string_view::npos ? field.size() : eq + 1;
        return true;
    }
    *pAttribute = Lower(Trim(field.substr(pos, eq - pos)));
    pos = eq + 1;
    while (pos < field.size() && IsBlank(field[pos]))
        ++pos;
    pValue->clear();
    if (pos < field.size() && field[pos] == '"') {
        // Inside quotes a ";" is data and a backslash makes the next byte literal, so "a\"b;c"
        // yields a"b;c. An unclosed quote runs to the end of the field.
        for (++pos; pos < field.size() && field[pos] != '"'; ++pos) {
            if (field[pos] == '\\' && pos + 1 < field.size())
                ++pos;
            pValue->push_back(field[pos]);
        }
        // The search starts at the closing quote, so anything between it and the next ";" is
        // skipped.
        size_t semi = field.find(';', pos);
        *pPos = semi == std::string_view::npos ? field.size() : semi + 1;
        return true;
    }
    size_t semi = field.find(';', pos);
    *pValue = std::string(Trim(field.substr(pos, semi == std::string_view::npos ? semi : semi - pos)));
    *pPos = semi == std::string_view::npos ? field.size() : semi + 1;
    return true;
}

// The delimiter line of the boundary: "--boundary", or "--boundary--" closing, then only blanks.
bool IsDelimiter(std::string_view line, std::string_view delimiter, bool* pbClosing) {
    // The boundary is compared with regard to case. The flag means something only when the result
    // is true: for the delimiter "--b", the line "--b--x" sets it and is still refused.
    if (line.size() < delimiter.size() || line.substr(0, delimiter.size()) != delimiter)
        return false;
    std::string_view rest = line.substr(delimiter.size());
    *pbClosing = rest.size() >= 2 && rest[0] == '-' && rest[1] == '-';
    if (*pbClosing)
        rest.remove_prefix(2);
    // Anything but blanks after the delimiter refuses the line, which keeps boundary "b" from
    // matching a line "--bc" of another multipart.
    return Trim(rest).empty();
}

} // namespace

BOOL MimeHeaderField(std::string_view headers, std::string_view name, std::string* pValue) {
    if (pValue == nullptr)
        return FALSE;
    pValue->clear();
    for (size_t pos = 0; pos < headers.size();) {
        Line line = LineAt(headers, pos);
        pos = line.next;
        size_t nameLength = FieldNameLength(line.text);
        // Only the field's side is lowered, so name must already be in lower case. The first
        // matching field wins.
        if (nameLength != name.size() || Lower(line.text.substr(0, nameLength)) != name)
            continue;
        std::string value(line.text.substr(line.text.find(':') + 1));
        // Folded lines go on with a blank; unfolding drops only the line break.
        while (pos < headers.size() && IsBlank(headers[pos])) {
            Line more = LineAt(headers, pos);
            value += more.text;
            pos = more.next;
        }
        // Trimming comes after the comments are removed, so that blanks next to a comment at
        // either end go as well.
        MimeRemoveComments(&value);
        *pValue = std::string(Trim(value));
        return TRUE;
    }
    return FALSE;
}

std::string MimeMediaType(std::string_view headers) {
    std::string field;
    if (!MimeHeaderField(headers, "content-type", &field))
        return "text/plain";
    std::string type;
    // Blanks are dropped anywhere before the ";", so "Text / HTML; charset=x" gives "text/html".
    for (char c : std::string_view(field).substr(0, field.find(';')))
        if (!IsBlank(c))
            type.push_back(LowerAscii(c));
    size_t slash = type.find('/');
    // Both sides of the slash must be non-empty; "text", "/html" and "text/" all fall back to the
    // default.
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size())
        return "text/plain";
    return type;
}

BOOL MimeParameter(std::string_view field, std::string_view name, std::string* pValue) {
    if (pValue == nullptr)
        return FALSE;
    pValue->clear();
    // Parameters start after the first ";"; the value before it is never taken for a parameter.
    size_t pos = field.find(';');
    if (pos == std::string_view::npos)
        return FALSE;
    ++pos;
    bool bPlain = false, bExtended = false;
    std::string plain, extended;
    std::map<size_t, std::pair<std::string, bool>> sections;
    const std::string lowerName = Lower(name);
    std::string attribute, value;
    while (NextParameter(field, &pos, &attribute, &value)) {
        // This tests only the prefix; the remainder then decides the form. For "name", an
        // attribute "names" leaves "s" and matches none of the branches below.
        if (attribute.compare(0, lowerName.size(), lowerName) != 0)
            continue;
        std::string_view rest = std::string_view(attribute).substr(lowerName.size());
        if (rest.empty()) {
            bPlain = true;
            plain = value;
        } else if (rest == "*") {
            bExtended = true;
            extended = PercentDecoded(WithoutCharset(value));
        } else if (rest[0] == '*') {
            // "name*N" or "name*N*": section N, percent-encoded with the trailing star.
            rest.remove_prefix(1);
            bool bEncoded = !rest.empty() && rest.back() == '*';
            if (bEncoded)
                rest.remove_suffix(1);
            // At most three digits pass, so stoul cannot throw or overflow and the section number
            // stays below kMaxSections.
            if (rest.empty() || rest.size() > 3 ||
                rest.find_first_not_of("0123456789") != std::string_view::npos)
                continue;
            sections[std::stoul(std::string(rest))] = {value, bEncoded};
        }
    }
    // Joined sections win over "name*", which wins over plain "name". Sections count only when
    // number 0 is there; otherwise the simpler forms are tried.
    if (!sections.empty() && sections.begin()->first == 0) {
        // Joining stops at the first gap, so sections 0, 1 and 3 give 0 and 1. The map puts them
        // in order however they were listed, and a repeated number keeps its last value.
        for (size_t n = 0; n < kMaxSections && sections.count(n) != 0; ++n) {
            const auto& [text, bEncoded] = sections[n];
            // Only section 0 carries the charset prefix. "name*0*=utf-8''a%20" with "name*1=b"
            // gives "a " and then "b", together "a b"; an unstarred section keeps its percent
            // signs.
            std::string_view part = n == 0 && bEncoded ? WithoutCharset(text) : std::string_view(text);
            *pValue += bEncoded ? PercentDecoded(part) : std::string(part);
        }
        return TRUE;
    }
    if (bExtended || bPlain) {
        *pValue = bExtended ? extended : plain;
        return TRUE;
    }
    return FALSE;
}

VH_MIME_TRANSFER MimeTransferEncodingOf(std::string_view headers) {
    std::string field;
    if (!MimeHeaderField(headers, "content-transfer-encoding", &field))
        return VH_MIME_IDENTITY;
    // The token ends at the first blank or ";", so "Base64 ; x" is read as base64. An empty field
    // counts as identity, an unfamiliar token as unknown.
    std::string token = Lower(std::string_view(field).substr(0, field.find_first_of(" \t;")));
    if (token.empty() || token == "7bit" || token == "8bit" || token == "binary")
        return VH_MIME_IDENTITY;
    if (token == "base64")
        return VH_MIME_BASE64;
    if (token == "quoted-printable")
        return VH_MIME_QUOTED_PRINTABLE;
    return VH_MIME_UNKNOWN;
}

VH_MIME_ENTITY MimeSplitEntity(std::string_view text) {
    bool bField = false;
    for (size_t pos = 0; pos < text.size();) {
        Line line = LineAt(text, pos);
        // The blank line goes with the headers. A line holding only blanks is not empty here:
        // after a field it is a continuation.
        if (line.text.empty())
            return {text.substr(0, line.next), text.substr(line.next)};
        bool bContinued = bField && IsBlank(line.text[0]);
        // The line that is no field stays in the body. A blank at the very start of the text has
        // no field to continue, so it starts the body too.
        if (!bContinued && FieldNameLength(line.text) == 0)
            return {text.substr(0, pos), text.substr(pos)};
        bField = true;
        pos = line.next;
    }
    // Without a blank line or a non-field line the whole text is headers and the body is empty.
    return {text, std::string_view()};
}

BOOL MimeSplitMultipart(std::string_view body, std::string_view boundary,
                        std::vector<VH_MIME_ENTITY>* pParts) {
    if (pParts == nullptr)
        return FALSE;
    pParts->clear();
    if (boundary.empty())
        return FALSE;
    const std::string delimiter = "--" + std::string(boundary);
    bool bFound = false, bInPart = false;
    size_t partStart = 0;
    for (size_t pos = 0; pos < body.size();) {
        Line line = LineAt(body, pos);
        bool bClosing = false;
        // Lines before the first delimiter are passed over because bInPart is still false, which
        // drops the preamble.
        if (IsDelimiter(line.text, delimiter, &bClosing)) {
            if (bInPart) {
                // The line break before a delimiter belongs to the delimiter.
                size_t end = pos;
                // The checks against partStart keep an empty part, two delimiters in a row, from
                // cutting back into the previous delimiter line.
                if (end > partStart && body[end - 1] == '\n')
                    --end;
                if (end > partStart && body[end - 1] == '\r')
                    --end;
                pParts->push_back(MimeSplitEntity(body.substr(partStart, end - partStart)));
            }
            bFound = true;
            // Returning here leaves the epilogue unread. If the closing delimiter is the first one
            // met, the result is TRUE with no parts.
            if (bClosing)
                return TRUE;
            bInPart = true;
            partStart = line.next;
        }
        pos = line.next;
    }
    if (bInPart)
        pParts->push_back(MimeSplitEntity(body.substr(partStart)));
    return bFound ? TRUE : FALSE;
}

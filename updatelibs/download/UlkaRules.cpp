// The byte rules of the download library.
#include "UlkaRules.h"

#include <algorithm>
#include <cctype>
#include "plutf/digits.h"

namespace ulka {

using plutf::Base64Value;

namespace {

// Turns bytes from servers, proxies and callers into names, numbers and decisions, keeping no
// state between calls. WantedName builds a package name, and IsNewer compares two of them by their
// stem and the four characters of version before the extension. Listing lines and proxy pages are
// searched without regard to case, and a name found there has to pass IsSafeName before it is
// returned. The name parsers answer unusable input with an empty string and PassivePort answers it
// with 0, so callers must test the result before using it.
char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string Capitals(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Upper);
    return out;
}

bool HasExtensionShape(std::string_view name) {
    // At least one character of stem, four of version, the dot and three of extension. This keeps
    // the subtractions of 8 in Stem and VersionNumber from wrapping.
    return name.size() > 8 && name[name.size() - 4] == '.';
}

// The name must have passed HasExtensionShape. "DAT-4321.zip" gives "dat-", so packages of one
// kind match whatever their case.
std::string Stem(std::string_view name) {
    std::string stem(name.substr(0, name.size() - 8));
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return stem;
}

// Case-blind search of `needle` (given in capitals) in `hay` from `from` on.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
    if (needle.empty() || from > hay.size())
        return std::string_view::npos;
    // The bound is written as a sum so that a needle longer than the text ends the loop at once;
    // subtracting the sizes would wrap.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && Upper(hay[i + k]) == Upper(needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string WantedName(int tarFlag, int type, const std::string& version) {
    // Version "4321" of type 2 gives "eaix4321.tar" with the tar flag and "eng-4321.zip" without
    // it. A type other than 1 or 2 falls through to "rul-".
    const char* prefix = type == 1 ? "dat-" : type == 2 ? (tarFlag ? "eaix" : "eng-") : "rul-";
    return prefix + version + (tarFlag ? ".tar" : ".zip");
}

std::string ListExtension(int tarFlag) {
    return tarFlag ? ".TAR" : ".ZIP";
}

int VersionNumber(std::string_view name) {
    if (!HasExtensionShape(name))
        return 0;
    // In "dat-4321.zip", 12 characters long, the field starts at offset 4 and gives 4321. A field
    // such as "43b1" stops at the letter and gives 43.
    std::string_view digits = name.substr(name.size() - 8, 4);
    size_t i = 0;
    while (i < digits.size() && std::isspace(static_cast<unsigned char>(digits[i])))
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-'))
        negative = digits[i++] == '-';
    int value = 0;
    while (i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])))
        value = value * 10 + (digits[i++] - '0');
    return negative ? -value : value;
}

bool IsNewer(std::string_view candidate, std::string_view best) {
    if (!HasExtensionShape(candidate) || !HasExtensionShape(best))
        return false;
    if (Stem(candidate) != Stem(best))
        return false;
    int mine = VersionNumber(candidate), theirs = VersionNumber(best);
    // A name without a usable number has version 0 and can neither win nor be beaten; equal
    // versions are not newer either.
    return mine > 0 && theirs > 0 && mine > theirs;
}

std::string JoinRemote(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

std::string JoinLocal(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '\\')
        return directory + name;
    return directory + "\\" + name;
}

void SplitHostPort(const std::string& text, std::string* host, int* port) {
    *host = text;
    size_t colon = text.rfind(':');
    // A port needs a single colon with a host before it and one to five characters behind it. Text
    // with several colons stays whole in the host. The limit of 6 includes the colon and keeps
    // value at 99999 or less.
    if (colon == std::string::npos || colon == 0 || text.find(':') != colon || colon + 1 == text.size() ||
        text.size() - colon > 6)
        return;
    int value = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return;
        value = value * 10 + (text[i] - '0');
    }
    // Both results are written only after this last check, so a text such as "host:0" stays whole
    // and the caller's port is left alone.
    if (value < 1 || value > 65535)
        return;
    *host = text.substr(0, colon);
    *port = value;
}

bool IsSendable(std::string_view text) {
    return text.size() <= kMaxText && text.find_first_of("\r\n") == std::string_view::npos;
}

bool IsSafeName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and be taken for control characters.
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool IsFinalReply(std::string_view line) {
    // In a multi-line reply "230-" marks a line with more to follow, while "230 " marks the end.
    if (line.size() < 4 || line[0] == ' ' || line[3] != ' ')
        return false;
    int code = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            break;
        code = code * 10 + (line[i] - '0');
    }
    return code > 0;
}

bool ReplyIs(std::string_view line, const char* code) {
    return line.size() >= 3 && line.substr(0, 3) == std::string_view(code, 3);
}

int PassivePort(std::string_view reply) {
    // Pieces between commas: the first four hold the address, the fifth the high byte and the
    // sixth, ended by a comma, ")" or ">", the low byte.
    size_t pos = 0;
    for (int comma = 0; comma < 4; ++comma) {
        pos = reply.find(',', pos);
        if (pos == std::string_view::npos)
            return 0;
        ++pos;
    }
    size_t highEnd = reply.find(',', pos);
    if (highEnd == std::string_view::npos)
        return 0;
    size_t lowStart = highEnd + 1;
    size_t lowEnd = reply.find_first_of(",)>", lowStart);
    if (lowEnd == std::string_view::npos)
        return 0;
    // Reads one piece: leading blanks are skipped, but an empty piece or any other non-digit makes
    // the whole reply invalid.
    auto number = [](std::string_view text, int* out) {
        size_t i = 0;
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i == text.size())
            return false;
        int value = 0;
        for (; i < text.size(); ++i) {
            // Testing value before each further digit holds it at 2559 or less, so a long run of
            // digits cannot overflow.
            if (!std::isdigit(static_cast<unsigned char>(text[i])) || value > 255)
                return false;
            value = value * 10 + (text[i] - '0');
        }
        *out = value;
        return value <= 255;
    };
    int high = 0, low = 0;
    if (!number(reply.substr(pos, highEnd - pos), &high) ||
        !number(reply.substr(lowStart, lowEnd - lowStart), &low))
        return 0;
    // A reply ending in ",19,137)" gives 19 * 256 + 137 = 5001. The address pieces are skipped
    // without being read.
    return high * 256 + low;
}

std::string NameFromListLine(std::string_view line, std::string_view extension) {
    // Capitals keeps the length, so an offset found in the copy is also valid in the original
    // line.
    size_t at = Capitals(line).find(extension);
    if (at == std::string::npos || extension.empty())
        return {};
    // The name runs from the last blank to the end of the extension, which leaves off the line
    // ending.
    size_t blank = line.rfind(' ');
    if (blank == std::string_view::npos)
        return {};
    size_t start = blank + 1, end = at + extension.size();
    // In "a.zip b" the extension ends before the last blank; without this check the length below
    // would wrap.
    if (end <= start)
        return {};
    std::string name(line.substr(start, end - start));
    return IsSafeName(name) ? name : std::string();
}

std::string NameFromPage(std::string_view page, size_t from, std::string_view extension, size_t* next) {
    *next = std::string_view::npos;
    while (from <= page.size()) {
        size_t at = FindNoCase(page, extension, from);
        if (at == std::string_view::npos)
            return {};
        // A link usually holds the name twice, in its address and in its text. Going on from the
        // closing tag keeps the second one from being returned as another file.
        size_t anchorEnd = FindNoCase(page, "</A>", at);
        size_t after = anchorEnd != std::string_view::npos ? anchorEnd : std::string_view::npos;
        // The name starts behind the nearest blank, slash, backslash or quote, so
        // "/pub/dat-4321.zip" yields "dat-4321.zip".
        size_t sep = page.substr(0, at).find_last_of(" \\/\"");
        if (sep == std::string_view::npos)
            return {};
        std::string name(page.substr(sep + 1, at + extension.size() - (sep + 1)));
        if (IsSafeName(name)) {
            *next = after;
            return name;
        }
        // Not a name we may write: go on behind this anchor, or behind the occurrence without one.
        from = after != std::string_view::npos ? after : at + extension.size();
    }
    return {};
}

ProxyStatus ClassifyStatusLine(std::string_view line) {
    if (line.find("200") != std::string_view::npos)
        return ProxyStatus::Success;
    if (line.find("407") != std::string_view::npos || line.find("401") != std::string_view::npos)
        return ProxyStatus::AuthenticationRequired;
    return ProxyStatus::Other;
}

bool ContentLengthOf(std::string_view headerLine, uint64_t* length) {
    constexpr std::string_view kName = "CONTENT-LENGTH:";
    if (headerLine.size() < kName.size() || Capitals(headerLine.substr(0, kName.size())) != kName)
        return false;
    std::string_view value = headerLine.substr(kName.size());
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    uint64_t n = 0;
    size_t digits = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i, ++digits) {
        // Checked before multiplying, so a number too large for 64 bits is refused instead of
        // wrapping to a small length.
        if (n > (UINT64_MAX - 9) / 10)
            return false;
        n = n * 10 + static_cast<uint64_t>(value[i] - '0');
    }
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\r' || value[i] == '\n'))
        ++i;
    // The value must be digits alone: "12 34" is refused rather than read as 12, and length stays
    // untouched.
    if (digits == 0 || i != value.size())
        return false;
    *length = n;
    return true;
}

bool IsNamedUser(std::string_view user) {
    return !user.empty() && Capitals(user) != "ANONYMOUS";
}

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t chunk = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            chunk |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            chunk |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(chunk >> 18) & 63];
        out += kAlphabet[(chunk >> 12) & 63];
        // One leftover byte ends in "==", two end in a single "=".
        out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = Base64Value(c);
        if (value < 0)
            break;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            // Bits not yet written stay at the low end for the next byte. Over four characters
            // count goes 6, 12 to 4, 10 to 2 and 8 to 0, giving three bytes; older bits simply
            // shift out at the top.
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

} // namespace ulka

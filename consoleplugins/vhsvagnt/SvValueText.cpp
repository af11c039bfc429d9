// The value encodings of the anti-virus plug-in.
#include "consoleplugins/vhsvagnt/SvValueText.h"

#include "consoleplugins/frame/StvDebugLog.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace svvalue {

namespace {

// The pieces between the separators, empty ones included.
std::vector<std::string> Pieces(const std::string& value, const char* separators) {
    // The result holds at least one piece: an empty value gives one empty piece, and "a||b" split
    // at the bar gives "a", "" and "b".
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t cut = value.find_first_of(separators, start);
        pieces.push_back(value.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            return pieces;
        start = cut + 1;
    }
}

} // namespace

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. Not-a-number gives 0, and values out of
// range stop at the 32-bit limits, because casting them directly would be undefined.
int32_t NumberToConsole(double number) {
    if (std::isnan(number))
        return 0;
    double whole = std::trunc(number);
    if (whole >= 2147483647.0)
        return INT32_MAX;
    if (whole <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(whole);
}

std::string TextToConsole(const std::string& text) {
    return text.empty() ? std::string(kNull) : text;
}

std::string ListToConsole(const std::string& text) {
    std::string value = TextToConsole(text);
    // The empty marker is returned as it is, before the separators are changed; otherwise "a;b"
    // becomes "a|b".
    if (text.empty())
        return value;
    for (char& c : value)
        if (c == ';')
            c = '|';
    return value;
}

// Splitting at the percent signs drops them: "%SERVERNAME%/x" gives "", "SERVERNAME" and "/x", and
// joins to the common name followed by "/x". Unrecognised pieces are kept without their percent
// signs, and line feeds vanish too.
std::string ExpandPlaceholders(const std::string& value, const std::string& commonName,
                               const std::string& fullName) {
    std::string joined;
    for (const std::string& piece : Pieces(value, "%\n")) {
        if (strcasecmp(piece.c_str(), "SERVERNAME") == 0)
            joined += commonName;
        else if (strcasecmp(piece.c_str(), "FULLSERVERNAME") == 0)
            joined += fullName;
        else if (strcasecmp(piece.c_str(), "NOTESDATA") == 0)
            joined += "[NOTESDATA]";
        else
            joined += piece;
    }
    // The cut comes after expansion, since names can lengthen the text. The bracket replacement
    // below swaps single characters, so it cannot exceed the limit again.
    joined = CutAtCharacter(joined, kValueLimit);
    for (char& c : joined) {
        if (c == '<')
            c = '[';
        else if (c == '>')
            c = ']';
    }
    return joined;
}

// Only leading white space goes, and empty entries are kept: "a| b|" gives "a", "b" and "".
std::vector<std::string> ListEntries(const std::string& value) {
    std::vector<std::string> entries;
    for (const std::string& piece : Pieces(value, "|")) {
        size_t first = 0;
        while (first < piece.size() && std::isspace(static_cast<unsigned char>(piece[first])))
            ++first;
        entries.push_back(piece.substr(first));
    }
    return entries;
}

// "CN=Mail1/O=Org" gives "Mail1". A name without the exact upper-case prefix gives an empty
// string.
std::string CommonName(const std::string& fullName) {
    if (fullName.compare(0, 3, "CN=") != 0)
        return {};
    return fullName.substr(3, fullName.find('/', 3) == std::string::npos ? std::string::npos
                                                                         : fullName.find('/', 3) - 3);
}

// Unlike ListEntries, this also splits at line feeds and drops blank pieces.
std::vector<std::string> BannedNames(const std::string& value) {
    std::vector<std::string> names;
    for (const std::string& piece : Pieces(value, "|\n")) {
        size_t first = piece.find_first_not_of(" \t\r");
        if (first != std::string::npos)
            names.push_back(piece.substr(first));
    }
    return names;
}

std::string UnidText(const Unid& unid) {
    // Four groups of eight hex digits and the terminator; SplitBannedEntry depends on the 32
    // digits.
    char text[33];
    std::snprintf(text, sizeof(text), "%08X%08X%08X%08X", unid.fileHigh, unid.fileLow, unid.noteHigh,
                  unid.noteLow);
    return text;
}

BannedEntry MakeBannedEntry(uint32_t noteId, const Unid& unid) {
    char id[9];
    std::snprintf(id, sizeof(id), "%08X", noteId);
    return {id, UnidText(unid)};
}

std::string JoinBanned(const std::vector<BannedEntry>& entries) {
    std::string joined;
    for (const BannedEntry& entry : entries) {
        std::string piece = (joined.empty() ? "" : "|") + entry.noteId + ";" + entry.unid;
        // Stops at the first entry that would pass the limit, so no entry is cut in half. The bar
        // is part of the counted piece.
        if (joined.size() + piece.size() > kValueLimit)
            break;
        joined += piece;
    }
    return joined;
}

std::optional<BannedEntry> SplitBannedEntry(const std::string& entry) {
    size_t semi = entry.find(';');
    // Requires a non-empty id and exactly 32 characters after the first semicolon; whether they
    // are hex digits is not checked.
    if (semi == std::string::npos || semi == 0 || entry.size() - semi - 1 != 32)
        return std::nullopt;
    return BannedEntry{entry.substr(0, semi), entry.substr(semi + 1)};
}

} // namespace svvalue

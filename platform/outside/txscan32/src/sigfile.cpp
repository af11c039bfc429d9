// Parser of the signature files (format in sigfile.h): every word is checked before it is used.
#include "sigfile.h"

#include <set>

namespace txscan {
namespace {

// The words are views into the line and stay valid only as long as the text being parsed. Runs of
// blanks and blanks at the end give no empty words, which lets callers look at the first character
// of any word.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Nine digits at most keep the sum below 2^32 (999999999), so the multiplication cannot overflow
// before the range is tested. Signs are refused, and *out is left alone on failure.
bool Number(std::string_view word, uint32_t max, uint32_t* out) {
    if (word.empty() || word.size() > 9)
        return false;
    uint32_t value = 0;
    for (char ch : word) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(ch - '0');
    }
    if (value > max)
        return false;
    *out = value;
    return true;
}

bool Date(std::string_view word, SignatureFile* file) {
    uint32_t y, m, d;
    // The length is tested first, so the fixed positions that follow exist. Number() has only an
    // upper limit, hence the separate lower limits; each is evaluated only after all three parts
    // were parsed.
    if (word.size() != 10 || word[4] != '-' || word[7] != '-' || !Number(word.substr(0, 4), 9999, &y) ||
        !Number(word.substr(5, 2), 12, &m) || !Number(word.substr(8, 2), 31, &d) || y < 1980 || m < 1 ||
        d < 1)
        return false;
    file->year = static_cast<int>(y);
    file->month = static_cast<int>(m);
    file->day = static_cast<int>(d);
    return true;
}

// Compares plain ASCII ranges, so the result does not depend on the locale.
bool CharsIn(std::string_view word, std::string_view extra) {
    for (char ch : word) {
        bool alnum = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (!alnum && extra.find(ch) == std::string_view::npos)
            return false;
    }
    return true;
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

bool Hex(std::string_view word, std::vector<uint8_t>* bytes) {
    // Two digits make a byte, so 4 to 256 digits give the permitted 2 to 128 bytes.
    if (word.size() % 2 != 0 || word.size() < 4 || word.size() > 2 * kMaxSignatureBytes)
        return false;
    bytes->clear();
    for (size_t i = 0; i < word.size(); i += 2) {
        // For "4D" the digits are 4 and 13, and 4 << 4 | 13 gives 77, which is 0x4D.
        int hi = HexDigit(word[i]), lo = HexDigit(word[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes->push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Type words must match exactly, in lower case.
bool Type(std::string_view word, SigType* type) {
    static const std::pair<std::string_view, SigType> kTypes[] = {
        {"virus", SigType::Virus}, {"program", SigType::Program},
        {"test", SigType::Test},   {"suspicious", SigType::Suspicious},
        {"joke", SigType::Joke},   {"remnant", SigType::Remnant},
        {"macro", SigType::Macro}};
    for (const auto& [text, value] : kTypes)
        if (word == text) {
            *type = value;
            return true;
        }
    return false;
}

// Sets the named flags and leaves the others at their defaults. An unknown word fails after
// earlier flags were set; the caller then drops the whole signature.
bool Flags(std::string_view word, Signature* sig) {
    if (word == "-")
        return true;
    size_t start = 0;
    // The comparison includes the end of the word so that a trailing comma is refused: "repair,"
    // leads to an empty flag at position 7, which matches no name.
    while (start <= word.size()) {
        size_t comma = word.find(',', start);
        std::string_view flag =
            word.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (flag == "repair")
            sig->repairable = true;
        else if (flag == "damaged")
            sig->damaged = true;
        else if (flag == "macro")
            sig->macro = true;
        else if (flag == "slow")
            sig->slow = true;
        else
            return false;
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return true;
}

} // namespace

// Everything is collected in a local file and moved to *out only at the very end, so a damaged
// file leaves *out as it was.
bool ParseSignatureFile(std::string_view text, bool allowExtensions, SignatureFile* out, std::string* error) {
    SignatureFile file;
    std::set<std::string, std::less<>> names;
    bool magic = false, dat = false, date = false;
    size_t lineNo = 0;
    // Always returns false, so a check can report and leave in one statement. The error pointer
    // may be null.
    auto fail = [&](const char* why) {
        if (error != nullptr)
            *error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    if (text.size() > kMaxSigFileBytes)
        return fail("file too large");

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // A last line without LF is parsed like the others, and an LF at the very end does not add
        // an empty line.
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNo;
        // Takes off a single CR only; a second one, or one inside the line, fails the test below.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            return fail("control character");
        std::vector<std::string_view> w = Words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        // Until the magic line has been seen, any line that is neither blank nor a comment must be
        // that line.
        if (!magic) {
            if (w.size() != 2 || w[0] != "TXSIG" || w[1] != "1")
                return fail("not a signature file");
            magic = true;
        } else if (w[0] == "dat") {
            // Number() accepts 0, so the lower limit of 1 needs its own test.
            if (dat || w.size() != 2 || !Number(w[1], 99999, &file.datVersion) || file.datVersion == 0)
                return fail("bad dat line");
            dat = true;
        } else if (w[0] == "date") {
            if (date || w.size() != 2 || !Date(w[1], &file))
                return fail("bad date line");
            date = true;
        } else if (w[0] == "ext") {
            if (!allowExtensions || w.size() < 2)
                return fail("bad ext line");
            for (size_t i = 1; i < w.size(); ++i) {
                // The limit covers all ext lines together, as each of them adds to the same list.
                if (w[i].size() > 7 || !CharsIn(w[i], "_$") || file.extensions.size() >= kMaxExtensions)
                    return fail("bad extension");
                file.extensions.emplace_back(w[i]);
            }
        } else if (w[0] == "sig") {
            Signature sig;
            if (w.size() != 5 || w[1].size() > 63 || !CharsIn(w[1], "._!/-"))
                return fail("bad signature name");
            sig.name = w[1];
            if (!Type(w[2], &sig.type) || !Flags(w[3], &sig))
                return fail("bad signature type or flags");
            if (!Hex(w[4], &sig.bytes))
                return fail("bad signature bytes");
            // insert() tells through its second value whether the name is new. The set covers this
            // file only.
            if (!names.insert(sig.name).second)
                return fail("signature name given twice");
            // Checked before adding, so signature 1024 is accepted and the next one fails.
            if (file.signatures.size() >= kMaxSignaturesPerFile)
                return fail("too many signatures");
            file.signatures.push_back(std::move(sig));
        } else {
            return fail("unknown keyword");
        }
    }
    // Reached without the magic line when the text is empty or holds only blanks and comments. A
    // missing date is no error; its fields then stay 0.
    if (!magic)
        return fail("not a signature file");
    if (!dat)
        return fail("no dat line");
    *out = std::move(file);
    return true;
}

} // namespace txscan

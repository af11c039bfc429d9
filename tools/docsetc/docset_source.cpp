// Parsing the document-set source and writing the binary file the wizard reads.
#include "docset_source.h"

#include <map>
#include <sstream>
#include <stdexcept>

namespace docsetc {

namespace {

// Turns the line-based source text into a flat list of records, and such a list into the binary
// file. In the source a [number] name line opens a document, and the item lines after it each
// become a record that repeats that document's name and number. The file is a header of eight
// bytes followed by the records, with numbers stored low byte first; version 1 uses text fields of
// fixed size and version 3 counted 16-bit texts. Bad input ends either step with
// std::runtime_error, which names the line when the source is at fault.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

[[noreturn]] void Fail(int line, const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

uint16_t TypeOf(const std::string& word, int line) {
    static const std::map<std::string, uint16_t> names = {
        {"text", 0}, {"list", 1}, {"number", 2}, {"time", 3}};
    if (auto it = names.find(word); it != names.end())
        return it->second;
    // At most five digits keeps stoul from overflowing; of those, 65535 still passes and 65536
    // does not.
    if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos && word.size() <= 5) {
        unsigned long n = std::stoul(word);
        if (n <= 0xFFFF)
            return static_cast<uint16_t>(n);
    }
    Fail(line, "unknown item type \"" + word + "\"");
}

// Writes the low byte first, so 0x0103 in two bytes becomes 03 01. Higher bytes are dropped
// silently, which is why callers check the range beforehand.
void Put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::u16string Utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        uint32_t cp;
        // The top bits of the first byte give the length of the sequence; 0 means a byte that
        // cannot start one, such as a continuation byte.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            throw std::runtime_error("text is not UTF-8: " + s);
        // The shift leaves just the payload bits of the first byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four.
        cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                throw std::runtime_error("text is not UTF-8: " + s);
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        i += n;
        // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which gives 0xD83D and
        // 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

void PutFixed(std::string& out, const std::string& text) {
    // The reader stops at the first zero byte, so a text must leave room for one.
    if (text.size() > 255)
        throw std::runtime_error("text longer than 255 bytes: " + text.substr(0, 40) + "...");
    out += text;
    // The field is 256 bytes whatever the text, so a version 1 record has 3 * 256 + 6 = 774 bytes.
    out.append(256 - text.size(), '\0');
}

void PutCounted(std::string& out, const std::string& text) {
    std::u16string wide = Utf16(text);
    // The count is in bytes, not units, and no zero follows the text: "ab" gives 4, then 61 00 62
    // 00.
    Put(out, wide.size() * 2, 4);
    for (char16_t ch : wide)
        Put(out, ch, 2);
}

} // namespace

std::vector<Record> ParseSource(const std::string& text) {
    std::vector<Record> records;
    std::istringstream in(text);
    std::string raw, document;
    uint32_t number = 0;
    bool inDocument = false;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        std::string s = Trim(raw);
        if (s.empty() || s[0] == '#')
            continue;
        if (s[0] == '[') {
            size_t close = s.find(']');
            // A missing bracket gives empty digits and so fails below, before `close` is used to
            // cut out the name.
            std::string digits = close == std::string::npos ? "" : Trim(s.substr(1, close - 1));
            // Ten digits always fit stoull, so the comparison can then refuse 4294967296 and let
            // 4294967295 through.
            if (digits.empty() || digits.size() > 10 ||
                digits.find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(digits) > 0xFFFFFFFFull)
                Fail(line, "a document starts with [number] name");
            number = static_cast<uint32_t>(std::stoull(digits));
            document = Trim(s.substr(close + 1));
            inDocument = true;
            continue;
        }
        if (!inDocument)
            Fail(line, "an item before the first document");
        std::istringstream words(s);
        std::string item, type;
        words >> item >> type;
        if (type.empty())
            Fail(line, "an item needs a name and a type");
        // What follows the type is taken whole, so a value keeps its inner spaces and may be
        // empty.
        std::string rest;
        std::getline(words, rest);
        records.push_back(Record{document, item, Trim(rest), number, TypeOf(type, line)});
    }
    return records;
}

std::string Encode(const std::vector<Record>& records, uint16_t version) {
    if (version != 1 && version != 3)
        throw std::runtime_error("version must be 1 or 3");
    // The header has two bytes for the count; a larger one would be cut to its low 16 bits.
    if (records.size() > 0xFFFF)
        throw std::runtime_error("more than 65535 records");
    std::string out;
    Put(out, version, 2);
    Put(out, records.size(), 2);
    Put(out, 0, 4);
    for (const Record& r : records) {
        if (version == 1) {
            PutFixed(out, r.document);
            PutFixed(out, r.item);
            PutFixed(out, r.value);
        } else {
            PutCounted(out, r.document);
            PutCounted(out, r.item);
            PutCounted(out, r.value);
        }
        Put(out, r.number, 4);
        Put(out, r.type, 2);
    }
    return out;
}

} // namespace docsetc

// Parsing of the message catalogue: fields, escapes, number ranges and duplicates, each fault
// reported with its line.
#include "msgdrv_catalogue.h"

#include "plutf/utf.h"

#include <map>
#include <sstream>
#include <utility>
#include "base/diag/CVH_UT_MsgFileFormat.h"

namespace msgdrv {

namespace {

// Counts bytes, not characters, and applies to the text after its escapes are resolved. The writer
// stores each length in a single byte, so the limit must stay within what a byte holds.
constexpr size_t kMaxText = MSGFILE_MAX_TEXT;

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return "";
    }
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Accepts 1 to 4 hexadecimal digits with an optional 0x, so "3765" and "0x3765" both give 14181.
// Four digits at most keep the value within 16 bits. number is written only on success.
bool ParseNumber(const std::string& field, uint16_t& number) {
    std::string digits = field;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    if (digits.empty() || digits.size() > 4) {
        return false;
    }
    unsigned value = 0;
    for (char c : digits) {
        int v = HexValue(c);
        if (v < 0) {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(v);
    }
    number = static_cast<uint16_t>(value);
    return true;
}

// Failure is signalled by a filled error, not by the empty result, because an empty text is legal.
// For example, a\x41\s becomes "aA" followed by a space.
std::string Unescape(const std::string& raw, std::string& error) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        if (i + 1 >= raw.size()) {
            error = "a backslash ends the text (write \\\\ for a backslash)";
            return "";
        }
        char e = raw[++i];
        switch (e) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        // The field is trimmed before it is unescaped, so this escape is the way to begin or end a
        // text with a space.
        case 's':
            out += ' ';
            break;
        case 'x': {
            // A digit beyond the end of the text counts as -1, so a cut-off escape such as \x4 is
            // refused without reading past the string.
            int hi = i + 1 < raw.size() ? HexValue(raw[i + 1]) : -1;
            int lo = i + 2 < raw.size() ? HexValue(raw[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                error = "\\x needs two hexadecimal digits";
                return "";
            }
            if (hi == 0 && lo == 0) {
                error = "a text cannot hold a 0 byte";
                return "";
            }
            out += static_cast<char>(hi * 16 + lo);
            // Skips the two digits; the loop's own increment then moves to the character after
            // them.
            i += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + e;
            return "";
        }
    }
    return out;
}

// The default case serves all program parts other than common and extra. They share one range, so
// a number is unique only together with its section. RangeText words these same limits for the
// error message and must change with them.
bool InRange(Section section, uint16_t number) {
    switch (section) {
    case Section::Common:
        return (number >= 0x3300 && number <= 0x33FF) || (number >= 0x3700 && number <= 0x3764);
    case Section::Extra:
        return number >= 0x8000;
    default:
        return number >= 0x3765 && number <= 0x37FF;
    }
}

const char* RangeText(Section section) {
    switch (section) {
    case Section::Common:
        return "3300-33FF or 3700-3764";
    case Section::Extra:
        return "8000-FFFF";
    default:
        return "3765-37FF";
    }
}

bool IsCodeName(const std::string& name) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (name.rfind("VHERR_", 0) != 0 && name.rfind("VHMSG_", 0) != 0) {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    // Both prefixes have 6 characters, so a bare "VHERR_" is refused.
    return name.size() > 6;
}

std::string Hex(uint16_t number) {
    std::ostringstream s;
    s << std::hex << std::uppercase << number;
    return s.str();
}

} // namespace

const std::vector<SectionInfo>& Sections() {
    // Built once on the first call, so references and pointers to its entries stay valid. The
    // writer places directory entries, checksum records and section data by position in this list,
    // so reordering it changes the layout of the file.
    static const std::vector<SectionInfo> sections = {
        {Section::Common, "common", MSGFILE_CODE_UT, "UT"},
        {Section::OnAccess, "on-access", MSGFILE_CODE_OA, "OA"},
        {Section::OnDemand, "on-demand", MSGFILE_CODE_OD, "OD"},
        {Section::ConfigManager, "config manager", MSGFILE_CODE_CM, "CM"},
        {Section::AutoUpdate, "auto-update", MSGFILE_CODE_AU, "AU"},
        {Section::EmailAlert, "e-mail alert", MSGFILE_CODE_EA, "EA"},
        {Section::Reporter, "reporter", MSGFILE_CODE_RP, "RP"},
        {Section::Extra, "extra", MSGFILE_CODE_EXTRA, "EXTRA"},
    };
    return sections;
}

const SectionInfo& InfoOf(Section section) {
    for (const SectionInfo& info : Sections()) {
        if (info.section == section) {
            return info;
        }
    }
    // Not a CatalogueError, since a section missing from the table has no source line to blame.
    throw std::logic_error("unknown section");
}

CatalogueError::CatalogueError(const std::string& source, int line, const std::string& what)
    : std::runtime_error(source + ":" + std::to_string(line) + ": " + what), m_line(line) {}

namespace {

// The names of one "#=" line, checked against every name given before.
class CodeNames {
  public:
    explicit CodeNames(const std::string& source) : m_source(source) {}

    // Reads a names line; a line with its own number adds its codes at once, names for the message
    // below may go on over several lines.
    void Read(const std::string& body, int lineNo, std::vector<Code>& codes) {
        std::string rest = Trim(body);
        bool numbered = false;
        uint16_t number = 0;
        // A colon makes this a numbered line: the part before it is the number and the names
        // follow. "#= 102: VHERR_A VHERR_B" gives two codes with number 102 hex and an empty text.
        if (size_t colon = rest.find(':'); colon != std::string::npos) {
            std::string numberField = Trim(rest.substr(0, colon));
            if (!ParseNumber(numberField, number)) {
                throw CatalogueError(m_source, lineNo,
                                     "bad number '" + numberField +
                                         "' before the names (1 to 4 hexadecimal digits)");
            }
            numbered = true;
            rest = rest.substr(colon + 1);
        }
        std::istringstream words(rest);
        std::vector<std::string> names;
        for (std::string name; words >> name;) {
            if (!IsCodeName(name)) {
                throw CatalogueError(m_source, lineNo,
                                     "bad name '" + name +
                                         "' (VHERR_ or VHMSG_ and upper-case letters, digits, _)");
            }
            // Names are unique over the whole catalogue, numbered or not. emplace leaves an
            // existing entry alone, so the error quotes the line where the name was first given.
            auto [it, fresh] = m_seen.emplace(name, lineNo);
            if (!fresh) {
                throw CatalogueError(m_source, lineNo,
                                     "the name " + name + " is already given on line " +
                                         std::to_string(it->second));
            }
            names.push_back(name);
        }
        if (names.empty()) {
            throw CatalogueError(m_source, lineNo, "a names line gives no name");
        }
        if (numbered) {
            // A numbered line may not come between waiting names and their message, so this call
            // throws if any are waiting.
            Take(nullptr, lineNo, codes);
            for (const std::string& name : names) {
                codes.push_back(Code{name, number, "", lineNo});
            }
            return;
        }
        // Names may go on over several lines; the first of them is kept for the error message and
        // for each Code.
        if (m_pending.empty()) {
            m_pendingLine = lineNo;
        }
        m_pending.insert(m_pending.end(), names.begin(), names.end());
    }

    // The line after names that wait for their message must be that message.
    void Take(const Message* message, int lineNo, std::vector<Code>& codes) {
        // With nothing waiting the call does nothing, which lets ReadCatalogue make it at every
        // blank line, comment and message.
        if (m_pending.empty()) {
            return;
        }
        if (message == nullptr) {
            throw CatalogueError(m_source, lineNo,
                                 "the names of line " + std::to_string(m_pendingLine) +
                                     " must stand directly above their message line");
        }
        // Each waiting name gets the same number and its own copy of the text. Three names above
        // one message give three codes.
        for (const std::string& name : m_pending) {
            codes.push_back(Code{name, message->number, message->text, m_pendingLine});
        }
        m_pending.clear();
    }

  private:
    std::string m_source;
    // Maps each name to the line that first gave it.
    std::map<std::string, int> m_seen;
    std::vector<std::string> m_pending;
    // Meaningful only while m_pending is not empty.
    int m_pendingLine = 0;
};

} // namespace

std::vector<Message> ParseCatalogue(std::istream& in, const std::string& source) {
    // The names lines are still checked in full, so a fault in them throws here too although the
    // codes are dropped.
    return ReadCatalogue(in, source).messages;
}

Catalogue ReadCatalogue(std::istream& in, const std::string& source) {
    // Each line is a names line, a blank or comment, or a message. Messages go through number,
    // part, range, encoding, escapes, length and duplicate checks in that order, and the first
    // fault throws, so a catalogue is returned whole or not at all.
    Catalogue catalogue;
    std::vector<Message>& messages = catalogue.messages;
    CodeNames names(source);
    std::map<std::pair<Section, uint16_t>, int> seen;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // msgdrvc opens the catalogue in binary mode, so lines ending in CR LF still carry the CR
        // here, and Trim would not remove it.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string trimmed = Trim(line);
        // Must come before the comment test, which would otherwise swallow these lines because
        // they also begin with '#'.
        if (trimmed.rfind("#=", 0) == 0) {
            names.Read(trimmed.substr(2), lineNo, catalogue.codes);
            continue;
        }
        if (trimmed.empty() || trimmed[0] == '#') {
            // Even a blank line or a comment separates names from their message, so waiting names
            // are an error here.
            names.Take(nullptr, lineNo, catalogue.codes);
            continue;
        }
        // Only the first two bars separate fields; later ones belong to the text. "3301 | common |
        // a | b" has the text "a | b".
        size_t bar1 = line.find('|');
        size_t bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
        if (bar2 == std::string::npos) {
            throw CatalogueError(source, lineNo, "expected '<hex number> | <program part> | <text>'");
        }
        std::string numberField = Trim(line.substr(0, bar1));
        std::string partField = Trim(line.substr(bar1 + 1, bar2 - bar1 - 1));
        std::string rawText = Trim(line.substr(bar2 + 1));

        Message m{};
        m.line = lineNo;
        if (!ParseNumber(numberField, m.number)) {
            throw CatalogueError(source, lineNo,
                                 "bad message number '" + numberField + "' (1 to 4 hexadecimal digits)");
        }
        const SectionInfo* info = nullptr;
        for (const SectionInfo& p : Sections()) {
            if (partField == p.name) {
                info = &p;
            }
        }
        if (info == nullptr) {
            std::string names;
            for (const SectionInfo& p : Sections()) {
                names += names.empty() ? "" : ", ";
                names += p.name;
            }
            throw CatalogueError(source, lineNo,
                                 "unknown program part '" + partField + "' (one of: " + names + ")");
        }
        m.section = info->section;
        if (!InRange(m.section, m.number)) {
            throw CatalogueError(source, lineNo,
                                 "message " + Hex(m.number) + " is outside the numbers of part " +
                                     info->name + " (" + RangeText(m.section) + ")");
        }
        if (!plutf::IsUtf8(rawText)) {
            throw CatalogueError(source, lineNo, "the text is not valid UTF-8");
        }
        std::string error;
        m.text = Unescape(rawText, error);
        if (!error.empty()) {
            throw CatalogueError(source, lineNo, error);
        }
        // Checked again because escapes can add arbitrary bytes: \xC3\xA9 forms one valid
        // character, while \xC3 alone does not. The check before unescaping gives faults in the
        // raw line their own message.
        if (!plutf::IsUtf8(m.text)) {
            throw CatalogueError(source, lineNo, "an escaped byte makes the text invalid UTF-8");
        }
        if (m.text.size() > kMaxText) {
            throw CatalogueError(source, lineNo,
                                 "the text has " + std::to_string(m.text.size()) + " bytes, at most " +
                                     std::to_string(kMaxText) + " are allowed");
        }
        // The key includes the section, so two program parts may use the same number for different
        // texts.
        auto [it, fresh] = seen.emplace(std::make_pair(m.section, m.number), lineNo);
        if (!fresh) {
            throw CatalogueError(source, lineNo,
                                 "message " + Hex(m.number) + " of part " + info->name +
                                     " is already given on line " + std::to_string(it->second));
        }
        // Must come before the move below, because Take copies the number and text out of m.
        names.Take(&m, lineNo, catalogue.codes);
        messages.push_back(std::move(m));
    }
    // getline ends the loop in the same way at the end of the file and on a read failure; without
    // this test a partly read catalogue would pass as complete.
    if (in.bad()) {
        throw CatalogueError(source, lineNo, "read error");
    }
    // The end of the file counts as the line after the last one, so names with no message below
    // them are refused.
    names.Take(nullptr, lineNo + 1, catalogue.codes);
    return catalogue;
}

} // namespace msgdrv

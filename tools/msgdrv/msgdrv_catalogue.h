// The message catalogue: the text source of messages.drv, one message per line
// ("<hex number> | <program part> | <text>"); the format is described at the top of data/messages.txt.
#pragma once
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace msgdrv {

// The sections of messages.drv, one per program part; each has its own two-letter program code.
enum class Section { Common, OnAccess, OnDemand, ConfigManager, AutoUpdate, EmailAlert, Reporter, Extra };

struct SectionInfo {
    Section section;
    const char* name; // as written in the catalogue
    uint16_t code;    // program code of its section
    const char* checksumName;
};

// Every section, in the order of the file's directory.
const std::vector<SectionInfo>& Sections();
const SectionInfo& InfoOf(Section section);

struct Message {
    uint16_t number;
    Section section;
    std::string text; // native code page (UTF-8), at most 254 bytes
    int line;
};

// A catalogue that cannot be used; what() names the source and the line.
class CatalogueError : public std::runtime_error {
  public:
    CatalogueError(const std::string& source, int line, const std::string& what);
    int Line() const { return m_line; }

  private:
    int m_line;
};

// A symbolic name of a status or message number: "#= NAME ..." names the message line right below
// it, "#= <hex number>: NAME ..." a number that has no text.
struct Code {
    std::string name;
    uint16_t number;
    std::string text; // of the message it names, empty for a number without a text
    int line;
};

struct Catalogue {
    std::vector<Message> messages;
    std::vector<Code> codes; // in the order of the file
};

// Reads the whole catalogue; the first bad line throws CatalogueError.
Catalogue ReadCatalogue(std::istream& in, const std::string& source);
std::vector<Message> ParseCatalogue(std::istream& in, const std::string& source);

} // namespace msgdrv

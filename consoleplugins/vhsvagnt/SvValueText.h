// How note items travel as console properties of the anti-virus plug-in, both ways, and the
// content-rule references that a banned-content list becomes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace svvalue {

// An existing text item without text, both ways.
inline constexpr char kNull[] = "%!NULL!%";
// A console value lives in a 4096-byte buffer.
inline constexpr size_t kValueLimit = 4095;

// Note to console.
int32_t NumberToConsole(double number);             // toward zero, held to the 32-bit range (NaN gives 0)
std::string TextToConsole(const std::string& text); // no text gives kNull
// The item's text as Notes gives it, entries separated by ';'.
std::string ListToConsole(const std::string& text);

// Console to note.  SERVERNAME, FULLSERVERNAME and NOTESDATA between '%' or line feeds (any case)
// become the names; the cut characters go; '<' and '>' become '[' and ']'.
std::string ExpandPlaceholders(const std::string& value, const std::string& commonName,
                               const std::string& fullName);
// The entries of a list value (after expansion): split at '|', each without its leading blanks.
std::vector<std::string> ListEntries(const std::string& value);

// A server's common name from its full name: after "CN=" up to the first '/'; else empty.
std::string CommonName(const std::string& fullName);

// The rule names a banned-content value holds, split at '|' and line feeds (empty pieces dropped).
std::vector<std::string> BannedNames(const std::string& value);

struct Unid {
    uint32_t fileHigh, fileLow, noteHigh, noteLow;
};
std::string UnidText(const Unid& unid); // 32 upper-case hexadecimal digits

struct BannedEntry {
    std::string noteId; // 8 upper-case hexadecimal digits
    std::string unid;   // 32 digits
};
BannedEntry MakeBannedEntry(uint32_t noteId, const Unid& unid);
// "%08lX;<unid>" entries joined by '|'; entries that would pass the value limit are left out whole.
std::string JoinBanned(const std::vector<BannedEntry>& entries);
// Splits at the first ';'; none when the note id is empty or the universal id is not 32 characters.
std::optional<BannedEntry> SplitBannedEntry(const std::string& entry);

} // namespace svvalue

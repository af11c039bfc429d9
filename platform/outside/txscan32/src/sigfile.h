// The signature files of the txscan32 stand-in: their format and the parser.
//
// Format (the one description of it).  A text file of lines ending in LF (a CR before it is
// ignored), at most 1 MiB.  Blank lines and lines whose first non-blank character is "#" are skipped.
// Words are separated by blanks or tabs.  The first other line is the magic line, then any of:
//
//   TXSIG 1                       magic and format version (exactly this)
//   dat <number>                  DAT version number, 1..99999 (exactly once)
//   date <YYYY-MM-DD>             release date of the file (optional, at most once)
//   ext <EXT> [<EXT> ...]         file extensions the engine scans, 1..7 characters [A-Za-z0-9_$],
//                                 at most 256 in all (main file only)
//   sig <name> <type> <flags> <hex>
//        name   1..63 characters of [A-Za-z0-9._!/-], unique within the engine
//        type   virus | program | test | suspicious | joke | remnant | macro
//        flags  "-" or a comma list of: repair (the engine removes the bytes when asked to repair),
//               damaged (reported as a damaged object, variant 9), macro (the object holds macros;
//               deleted like repair when asked to delete macros), slow (the engine keeps asking
//               whether to stop, every 100 ms for up to 90 s, or as long as TALVEX_TXSCAN_SLOW_MS
//               says in milliseconds)
//        hex    the signature bytes as an even number of hex digits, 2..128 bytes; the signatures
//               are kept hex-encoded so that no scanner sees them in the file itself
//
// At most 1024 sig lines per file.  Anything else (an unknown keyword, a missing or repeated line, a
// bad word) makes the whole file damaged; nothing of a damaged file is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace txscan {

enum class SigType : uint16_t { Virus, Program, Test, Suspicious, Joke, Remnant, Macro };

struct Signature {
    std::string name;
    SigType type = SigType::Virus;
    bool repairable = false;
    bool damaged = false;
    bool macro = false;
    bool slow = false;
    std::vector<uint8_t> bytes;
};

struct SignatureFile {
    uint32_t datVersion = 0;
    int year = 0, month = 0, day = 0; // 0 when the file has no date
    std::vector<std::string> extensions;
    std::vector<Signature> signatures;
};

inline constexpr size_t kMaxSigFileBytes = 1 << 20;
inline constexpr size_t kMaxSignaturesPerFile = 1024;
inline constexpr size_t kMaxSignatureBytes = 128;
inline constexpr size_t kMaxExtensions = 256;

// Parses a whole file's text.  False (with the line and reason in *error) for a damaged file.
bool ParseSignatureFile(std::string_view text, bool allowExtensions, SignatureFile* out, std::string* error);

} // namespace txscan

// PATCHWELL, the patch library that brings installed signature files up to a newer version.  This
// stand-in applies patches of its own format, which this header is the one description of.
//
// Patch file (all numbers little-endian):
//   offset 0   8 bytes   magic "TXPATCH1"
//   offset 8   4 bytes   base version: the version that scan.dat of the input directory must hold
//                        (the 32-bit number at its byte offset 69)
//   offset 12  2 bytes   file count, 1 to PATCHWELL_MAX_FILES
//   then, for each file:
//              1 byte    name length, 1 to PATCHWELL_MAX_NAME
//              n bytes   name: letters, digits, '.', '_' and '-', not starting with '.'; no two
//                        files of one patch have names equal without regard to case
//              4 bytes   data length
//              m bytes   data: the whole replacement file
//   last       4 bytes   CRC-32 (zlib's) of every byte before it
// Nothing may follow the CRC.  A patch carries whole files: applying it copies the input directory
// to the output directory, then writes the patch's files over the copies.
#pragma once
#include <cstddef>
#include <cstdint>

#define PATCHWELL_API extern "C" __attribute__((visibility("default")))

inline constexpr char PATCHWELL_MAGIC[8] = {'T', 'X', 'P', 'A', 'T', 'C', 'H', '1'};
inline constexpr uint16_t PATCHWELL_MAX_FILES = 1000;
inline constexpr uint8_t PATCHWELL_MAX_NAME = 64;
inline constexpr size_t PATCHWELL_MAX_PATCH_BYTES = size_t{256} << 20;
// Where the version of a signature set is kept.
inline constexpr char PATCHWELL_VERSION_FILE[] = "scan.dat";
inline constexpr size_t PATCHWELL_VERSION_OFFSET = 69;

// Results of UpdateApply.
enum : int {
    PATCHWELL_OK = 0,
    PATCHWELL_NOT_OPEN = 1,   // UpdateOpen was not called (or UpdateClose was)
    PATCHWELL_NO_PATCH = 2,   // the patch file cannot be read
    PATCHWELL_MALFORMED = 3,  // the patch file is not one of this format
    PATCHWELL_OTHER_BASE = 4, // the input's scan.dat is missing or holds another version
    PATCHWELL_WRITE = 5,      // a file could not be copied or written
    PATCHWELL_ARGUMENT = 6,   // a null or empty path
};

// Non-zero when the library is ready for patches; the argument is reserved (0).
PATCHWELL_API int UpdateOpen(int iReserved);
// Applies the patch file to the signature files of the input directory, writing the result into
// the output directory (which may be the input directory).  Paths take either separator.  Every
// file written is replaced whole (written under a temporary name, then renamed).
PATCHWELL_API int UpdateApply(const char* pszPatch, const char* pszInput, const char* pszOutput,
                              int iReserved);
PATCHWELL_API int UpdateClose();

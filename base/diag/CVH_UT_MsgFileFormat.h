// Byte layout of the message-text file messages.drv and its scrambling key, shared by the reader
// (CVH_UT_Messages) and the tool that writes the file; both must agree on every value here.
#pragma once
#include "pltypes.h"

// The banner: the first 36 bytes, compared as text (the rest of the 36 bytes is 0).
#define MSGFILE_BANNER "Talvex Message Texts"
#define MSGFILE_BANNER_SIZE 36
#define MSGFILE_PLAIN_SIZE 50     // bytes before this offset are stored as they are
#define MSGFILE_SEED_OFFSET 48    // WORD: key seed and checksum of the plain bytes from offset 50 on
#define MSGFILE_WORDS_OFFSET 64   // two WORDs kept by the reader
#define MSGFILE_VERSION_OFFSET 68 // BYTE major, BYTE minor
#define MSGFILE_DIRECTORY_PTR 128 // DWORD offset of the directory
#define MSGFILE_CHECKSUMS_PTR 132 // DWORD offset of the checksum table
#define MSGFILE_HEADER_SIZE 136
#define MSGFILE_KEY_SIZE 256
#define MSGFILE_BLOCK_SIZE 1024 // checksum read size

#define MSGFILE_END_OF_SECTION 0xFF // length byte that ends a section
#define MSGFILE_MAX_TEXT 254        // so that no text length is mistaken for the end
#define MSGFILE_END_OF_DIRECTORY 0xFFFF
#define MSGFILE_END_OF_CHECKSUMS 0xFF
#define MSGFILE_EXTRA_FIRST 0x8000 // the section of program code 0 starts at this number

// Program codes: two ASCII letters, the first in the low byte.
#define MSGFILE_CODE(a, b) ((WORD)((BYTE)(a) | ((WORD)(BYTE)(b) << 8)))
#define MSGFILE_CODE_EXTRA 0x0000
#define MSGFILE_CODE_OA MSGFILE_CODE('O', 'A')
#define MSGFILE_CODE_OD MSGFILE_CODE('O', 'D')
#define MSGFILE_CODE_CM MSGFILE_CODE('C', 'M')
#define MSGFILE_CODE_AU MSGFILE_CODE('A', 'U')
#define MSGFILE_CODE_EA MSGFILE_CODE('E', 'A')
#define MSGFILE_CODE_RP MSGFILE_CODE('R', 'P')
#define MSGFILE_CODE_UT MSGFILE_CODE('U', 'T')

#pragma pack(push, 1)
struct MSGFILE_DIRENTRY {
    WORD wCode;
    DWORD dwOffset;
};
static_assert(sizeof(MSGFILE_DIRENTRY) == 6);

struct MSGFILE_CHECKSUM {
    char szName[8]; // padded with 0 bytes, not terminated when all 8 are used
    DWORD dwValue;
};
static_assert(sizeof(MSGFILE_CHECKSUM) == 12);
#pragma pack(pop)

// One step of the key derivation; each key entry is the low byte of the new state.
inline WORD MsgFileNextKeyState(WORD wState) {
    wState = (WORD)(wState * 0x6F4Du + 0x2B31u);
    return (WORD)(wState ^ (wState >> 7));
}

// Fills the 256-byte key table from the seed; returns the final derivation state.
inline WORD MsgFileDeriveKey(WORD wSeed, BYTE* pKey) {
    WORD wState = wSeed;
    for (int i = 0; i < MSGFILE_KEY_SIZE; ++i) {
        wState = MsgFileNextKeyState(wState);
        pKey[i] = (BYTE)(wState & 0xFF);
    }
    return wState;
}

// The text coder: bytes as letters of a 32-character alphabet, five bits a letter from the lowest
// bit of the first byte up, in groups of five joined by '-', and back.
#pragma once
#include "winrt/wintypes.h"

extern "C" {
// The letters written (no dashes, no terminator).  Without an output, or with size 0, the size needed
// for `count` bytes.  A smaller output: ERROR_BUFFER_OVERFLOW, the empty text and 0.  No bytes give
// no letters: the empty text and 0.
int KvarCrypto_Encrypt(const unsigned char* bytes, int count, char* output, int size);
// The bytes written (no terminator); `letters` -1 takes the text to its zero.  Blanks, tabs and '-'
// are skipped, lower case is folded; another character outside the alphabet gives
// ERROR_INVALID_DATA and 0.  An output without room for the bytes and a terminator gives
// ERROR_BUFFER_OVERFLOW, an empty output and 0, as the encoder does.
int KvarCrypto_Decrypt(const char* text, int letters, unsigned char* output, int size);
}

// The size the encoder needs for this many bytes, terminator included.
int TxEncodedSize(int count);

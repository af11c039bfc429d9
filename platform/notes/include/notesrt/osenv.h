// notes.ini: one text file in the data directory, shared by every process of the instance.
// Names compare without regard to case; every read sees the latest write of any process.  Names and
// values are LMBCS here and native text (UTF-8) in the file.
#pragma once
#include "global.h"

// Copies the value (terminated, at most len bytes with the terminator, cut only between characters);
// TRUE when the variable is set.
BOOL OSGetEnvironmentString(const char* variable, char* buf, WORD len);
// The value read as a decimal number (leading blanks and a sign allowed, digits up to the first
// other character), kept within 32 bits; 0 when absent or not a number.
long OSGetEnvironmentLong(const char* variable);
WORD OSGetEnvironmentInt(const char* variable); // the low 16 bits of OSGetEnvironmentLong
// Writes or replaces the variable; an empty or NULL value removes it.  Writes of several processes are
// serialised and replace the file atomically.  A name with "=", or a name or value with a line break,
// is refused and nothing is written.
void OSSetEnvironmentVariable(const char* variable, const char* value);
void OSSetEnvironmentInt(const char* variable, int value); // written in decimal
// The data directory (terminated, at most MAXPATH bytes); returns its length (0 and an empty text
// before initialisation or when it does not fit).
WORD OSGetDataDirectory(char* retPathName);

// notes.ini: one text file in the data directory, shared by every process of the instance.
// Names compare without regard to case; every read sees the latest write of any process.
#pragma once
#include "global.h"

// Copies the value (terminated, at most len bytes with the terminator); TRUE when the variable is set.
BOOL OSGetEnvironmentString(const char* variable, char* buf, WORD len);
// The value read as a decimal number (leading blanks and a sign allowed); 0 when absent or not a number.
long OSGetEnvironmentLong(const char* variable);
WORD OSGetEnvironmentInt(const char* variable);
// Writes or replaces the variable; an empty value removes it.
void OSSetEnvironmentVariable(const char* variable, const char* value);
void OSSetEnvironmentInt(const char* variable, int value);
// The data directory (terminated, at most MAXPATH bytes); returns its length.
WORD OSGetDataDirectory(char* retPathName);

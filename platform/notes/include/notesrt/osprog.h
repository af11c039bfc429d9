// Starting a program: no shell is involved, the argument text is split at blanks into separate
// arguments, and the program runs in the working directory given.  The caller does not wait for it.
#pragma once
#include "global.h"

#define ERR_OS_LOAD_PROGRAM 0x0270 // the program could not be started (missing, not executable)

// A relative program name is taken in the working directory; a NULL or empty working directory
// keeps the caller's, NULL or empty arguments give none.  dwFlags is reserved (0).
STATUS OSLoadProgram(const char* pszProgram, const char* pszWorkingDir, const char* pszArgs, DWORD dwFlags);

// The global atom table of the Windows side: one table per root, shared by its processes, kept in
// <root>/atoms.  Names match without regard to case; each add counts a reference and each delete
// drops one.  "#n" (n from 1 to 0xBFFF) is the integer atom n and is never stored.
#pragma once
#include "winrt/kernel.h"
#include "winrt/wintypes.h"

typedef WORD ATOM;

// The atom of the name (0xC000 and above for names), 0 on failure: ERROR_INVALID_PARAMETER for a
// null or empty name, a name over 255 characters or an integer atom out of range.
ATOM GlobalAddAtomW(LPCWSTR name);
ATOM GlobalAddAtomA(LPCSTR name);
// The atom of the name without adding a reference; 0 with ERROR_FILE_NOT_FOUND when it is not there.
ATOM GlobalFindAtomW(LPCWSTR name);
// Copies the name (integer atoms as "#n") cut to size - 1 characters; the characters copied, 0 with
// ERROR_INVALID_HANDLE for an unknown atom or ERROR_INVALID_PARAMETER for no buffer.
UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size);
UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size);
// Drops one reference; 0 on success, the atom itself with ERROR_INVALID_HANDLE when it is unknown.
ATOM GlobalDeleteAtom(ATOM atom);

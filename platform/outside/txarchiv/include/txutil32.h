// The utility library txutil32 that the archive library txarchiv needs: the rule for member names
// that may be unpacked, and native paths with either separator.
#pragma once
#include <cstddef>

extern "C" {

enum : int {
    TXUTL_NAME_OK = 0,
    TXUTL_NAME_EMPTY = 1,    // nothing but separators and "." parts
    TXUTL_NAME_ABSOLUTE = 2, // begins with a separator or a drive ("C:")
    TXUTL_NAME_PARENT = 3,   // has a ".." part
};

#define TXUTL_API __attribute__((visibility("default")))

// Whether a member name (either separator) stays inside the directory it is unpacked into.
TXUTL_API int txUtlCheckMemberName(const char* pszName);
// Copies a native path with backslashes turned into forward slashes; the number of bytes written
// without the terminator, or 0 when it does not fit (nothing usable then) or is empty.
TXUTL_API size_t txUtlPosixPath(const char* pszPath, char* pszOut, size_t cbOut);
}

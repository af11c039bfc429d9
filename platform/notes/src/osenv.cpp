// notes.ini variables for callers: names and values in LMBCS, the file in the native code page.
#include "notesrt/osenv.h"
#include "notesrt/osenvhold.h"

#include "ini_file.h"
#include "instance.h"
#include "text_codec.h"

#include <climits>
#include <cstdio>
#include <cstring>

using namespace notesrt;

namespace {

// Empty for a null name as well as for a variable that is not found, so callers need only one
// check.
std::optional<std::string> Lookup(const char* variable) {
    if (variable == nullptr) {
        return std::nullopt;
    }
    return GetIniVariable(codec::NativeFromLmbcs(variable));
}

} // namespace

// With no buffer, or a len of 0, this still tells whether the variable exists.
BOOL OSGetEnvironmentString(const char* variable, char* buf, WORD len) {
    // Emptied first, so that a missing variable leaves an empty string and not the buffer's old
    // content.
    if (buf != nullptr && len > 0) {
        buf[0] = 0;
    }
    std::optional<std::string> value = Lookup(variable);
    if (!value) {
        return FALSE;
    }
    if (buf != nullptr && len > 0) {
        std::string lmbcs = codec::LmbcsFromNative(*value);
        // One byte is held back for the terminator: a len of 10 takes at most 9 bytes of text.
        size_t n = codec::LmbcsPrefix(lmbcs, size_t(len) - 1);
        memcpy(buf, lmbcs.data(), n);
        buf[n] = 0;
    }
    return TRUE;
}

long OSGetEnvironmentLong(const char* variable) {
    std::optional<std::string> value = Lookup(variable);
    if (!value) {
        return 0;
    }
    const char* p = value->c_str();
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    // Kept within 32 bits: callers hold the result in a LONG.
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Further digits are skipped once n is past the range, so n cannot overflow and still gets
        // clamped below: 99999999999 stops at 9999999999 and returns 2147483647.
        if (n <= (long long)INT_MAX + 1) {
            n = n * 10 + (*p - '0');
        }
    }
    n = negative ? -n : n;
    return long(n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : n);
}

// Keeps the low 16 bits: -1 comes back as 65535.
WORD OSGetEnvironmentInt(const char* variable) {
    return WORD(OSGetEnvironmentLong(variable));
}

void OSSetEnvironmentVariable(const char* variable, const char* value) {
    if (variable == nullptr) {
        return;
    }
    // A null value is stored as an empty string.
    SetIniVariable(codec::NativeFromLmbcs(variable), value ? codec::NativeFromLmbcs(value) : std::string());
}

void OSSetEnvironmentInt(const char* variable, int value) {
    // Room for the longest int, -2147483648, which takes 11 characters and a terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    OSSetEnvironmentVariable(variable, text);
}

void OSEnvironmentHold(void) {
    HoldIniReads();
}

void OSEnvironmentRelease(void) {
    ReleaseIniReads();
}

WORD OSGetDataDirectory(char* retPathName) {
    if (retPathName == nullptr) {
        return 0;
    }
    retPathName[0] = 0;
    if (!IsInitialised()) {
        return 0;
    }
    std::string lmbcs = codec::LmbcsFromNative(DataDirectory());
    // Equality is refused too, as the terminator needs a byte of MAXPATH.
    if (lmbcs.size() >= MAXPATH) {
        return 0; // a cut path would name another directory
    }
    memcpy(retPathName, lmbcs.c_str(), lmbcs.size() + 1);
    return WORD(lmbcs.size());
}

// Basic types of the groupware runtime: statuses, handles and the time stamp.
#pragma once
#include "pltypes.h"

typedef WORD STATUS;
typedef DWORD DHANDLE;   // database, queue and other runtime handles
typedef DWORD MEMHANDLE; // runtime memory block, valid in every process of the instance
typedef DWORD NOTEID;

#define NOERROR 0
#define NULLHANDLE 0
#define MAXPATH 256
#define MAXUSERNAME 256
#define MAXENVVALUE 1024

// The code part of a status; the two top bits are flags of the runtime.
#define ERR(s) ((STATUS)((s)&0x3FFF))

// Time stamp: two 32-bit halves whose bits are the runtime's own.  Innards[1] is the high half;
// two stamps order as the 64-bit number (Innards[1] << 32 | Innards[0]).
struct TIMEDATE {
    DWORD Innards[2];
};
static_assert(sizeof(TIMEDATE) == 8);

struct TIMEDATE_PAIR {
    TIMEDATE Lower;
    TIMEDATE Upper;
};
static_assert(sizeof(TIMEDATE_PAIR) == 16);

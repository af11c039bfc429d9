// Status numbers of the runtime and their texts.  The runtime keeps out of 0x3300-0x33FF and
// 0x3700-0x37FF, which belong to the suite's own message texts.
#pragma once
#include "global.h"

#define ERR_MEMORY 0x0107            // insufficient memory
#define ERR_BAD_HANDLE 0x0108        // invalid handle
#define ERR_BAD_PARAM 0x010B         // invalid argument
#define ERR_NOT_FOUND_FILE 0x0103    // file does not exist
#define ERR_ITEM_NOT_FOUND 0x0222    // item not found
#define ERR_NOTE_DELETED 0x0225      // note has been deleted
#define ERR_NO_MODIFIED_NOTES 0x023C // no note of the class changed since the time
#define ERR_NOT_FOUND 0x0404         // entry not found in index
#define ERR_MQ_EXISTS 0x0461         // queue already exists
#define ERR_MQ_NOSUCH 0x0462         // no such queue
#define ERR_MQ_EXCEEDED_QUOTA 0x0463
#define ERR_MQ_TIMEOUT 0x045F // a wait for a message ran out
#define ERR_MQ_EMPTY 0x0464   // no message (a read without waiting)
#define ERR_MQ_BFR_TOO_SMALL 0x0465
#define ERR_MQ_QUITTING 0x0466 // the queue is being shut down
#define ERR_MQ_NAME_TOO_LONG 0x0467
#define ERR_NOINIT 0x0109    // runtime not initialised
#define ERR_NO_SERVER 0x0408 // server not responding
#define ERR_SERVER_NOT_LOCAL 0x0409
#define ERR_NO_INI_FILE 0x0110      // notes.ini cannot be read
#define ERR_BUFFER_TOO_SMALL 0x0181 // the result does not fit the caller's buffer (nothing written)
#define ERR_TIME_CONV 0x0182        // a time or date that cannot be read or written as text
#define ERR_NO_USERNAME 0x0183      // no ID name: notes.ini ServerName is not set
#define ERR_INI_WRITE 0x0184        // notes.ini cannot be written

// Text of a runtime status into buf (terminated, at most len bytes with the terminator): the text of
// each status above, "Runtime error 0x%04X" for other codes, and "" for the suite's own ranges.
// The flag bits of code are ignored, so is hModule; returns the text's length.
WORD OSLoadString(DHANDLE hModule, STATUS code, char* buf, WORD len);

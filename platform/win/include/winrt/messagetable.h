// The message table that the build writes into a program or library (cmake talvex_message_table()),
// in its ".talvex_messages" section: "TVXMSGT" and a zero byte, a 32-bit count, then per message its
// 32-bit id (severity bits included), the 32-bit length of its text and the text's UTF-8 bytes
// (lines end in "\r\n").  All little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include "winrt/wintypes.h"

#define TALVEX_MESSAGES_SECTION ".talvex_messages"
#define TALVEX_MESSAGES_MAGIC "TVXMSGT"

// The table of a section's bytes (outside input: read within its bounds).  false when the bytes are
// no table.
bool WinRtParseMessageTable(const void* data, size_t size, std::map<DWORD, std::string>* messages);
// The text of a message in the table of the program or library at path ("X.dll" finds "X.so"): ERROR_SUCCESS,
// ERROR_MR_MID_NOT_FOUND, ERROR_RESOURCE_TYPE_NOT_FOUND (no table) or ERROR_FILE_NOT_FOUND.
DWORD WinRtMessageFromFile(const char* path, DWORD id, std::string* text);

// Names of the server and its ID.  notes.ini "ServerName" holds the canonical name of the server,
// which is also the name of the ID in use ("CN=Srv1/O=Org1"); "ServerList" may add further
// server names (comma separated) to the server list.
#pragma once
#include "global.h"

STATUS DNAbbreviate(DWORD flags, const char* templateName, const char* name, char* retName, WORD size,
                    WORD* retLength);
STATUS DNCanonicalize(DWORD flags, const char* templateName, const char* name, char* retName, WORD size,
                      WORD* retLength);
// The name of the ID in use (terminated, at most MAXUSERNAME + 1 bytes).
STATUS SECKFMGetUserName(char* retUserName);
// The servers known on a port (NULL: the default port): a memory block holding a WORD count, one WORD
// length per entry, then the entries' texts without terminators.  The caller frees the block.
STATUS NSGetServerList(const char* portName, MEMHANDLE* retHandle);

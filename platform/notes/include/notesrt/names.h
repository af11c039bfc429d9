// Names of the server and its ID.  notes.ini "ServerName" holds the canonical name of the server,
// which is also the name of the ID in use when "KeyFilename" names none ("CN=Srv1/O=Org1"; a flat name such
// as "Srv1" is allowed); "ServerList" may add further server names (comma separated) to the server list.
#pragma once
#include "global.h"

// "CN=Srv1/O=Org1" gives "Srv1/Org1"; a flat or abbreviated name stays as it is.
// "Srv1/Org1" gives "CN=Srv1/O=Org1" (first part CN, last O, those between OU; with three or more
// parts a last part of two letters is the country C); a canonical or flat name stays as it is.
// Both write the result terminated into retName (size bytes with the terminator) and its length to
// retLength (may be NULL); a result that does not fit gives ERR_BUFFER_TOO_SMALL and an empty text.
// flags and templateName are ignored.
STATUS DNAbbreviate(DWORD flags, const char* templateName, const char* name, char* retName, WORD size,
                    WORD* retLength);
STATUS DNCanonicalize(DWORD flags, const char* templateName, const char* name, char* retName, WORD size,
                      WORD* retLength);
// The name of the ID in use, canonical (terminated, at most MAXUSERNAME + 1 bytes): the name the ID
// file that notes.ini "KeyFilename" names holds (its error when it cannot be read), else ServerName
// (ERR_NO_USERNAME when that is not set either).  Read at each call, so it follows the setting, also
// across NotesTerm and a new NotesInitExtended in one process.
STATUS SECKFMGetUserName(char* retUserName);
// The servers known on a port (the runtime has one: portName is ignored): a memory block holding a
// WORD count, one WORD length per entry, then the entries' texts without terminators.  The server
// itself comes first, then the ServerList entries in canonical form, each name once (letters compared
// without regard to case).  The caller frees the block.
STATUS NSGetServerList(const char* portName, MEMHANDLE* retHandle);

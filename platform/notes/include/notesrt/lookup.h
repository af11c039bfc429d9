// Name lookups in the server's directory (names.nsf): the documents a namespace view holds under a
// name, with the values of chosen items, in one result block that the caller walks and frees.
#pragma once
#include "global.h"

#define ERR_NO_MORE_MEMBERS 0x0311 // NAMEGetTextItem: no value at that member position

// Looks the names up in each namespace, a view of the server's first address book whose first sorted
// column holds the names (compared without regard to case).  nameSpaces, names and items are each a
// run of terminated texts (numNameSpaces, numNames, numItems of them).  serverName NULL, "" or this
// server; any other gives ERR_SERVER_NOT_LOCAL.  A namespace view that the directory lacks gives
// ERR_NOT_FOUND; a name without a document is a name with no matches.  The result is a runtime memory
// block (rethBuffer) that the caller locks, walks and frees; flags are accepted and not used.
STATUS NAMELookup(const char* serverName, WORD flags, WORD numNameSpaces, const char* nameSpaces,
                  WORD numNames, const char* names, WORD numItems, const char* items, MEMHANDLE* rethBuffer);
// The first (pName NULL) or the next looked-up name of a locked result; NULL after the last.  The
// results come namespace by namespace, each with every name in the order given.  retNumMatches
// (may be NULL) receives the number of documents found for the name.
void* NAMELocateNextName(void* pLookup, void* pName, WORD* retNumMatches);
// The first (pMatch NULL) or the next match of a name; NULL after the last.
void* NAMELocateNextMatch(void* pLookup, void* pName, void* pMatch);
// Value number member of the match's item number itemNumber (both from 0, items in the order asked
// for) as a terminated text in the buffer (cut to bufferLength - 1 bytes).  A missing item or a
// member past the last value gives ERR_NO_MORE_MEMBERS; an item number past the items asked for or no
// buffer, ERR_BAD_PARAM.
STATUS NAMEGetTextItem(void* pMatch, WORD itemNumber, WORD member, char* buffer, WORD bufferLength);

// The first value of the match's item number itemNumber (from 0, in the order asked for): its bytes,
// with *retDataType TYPE_TEXT and *retSize their length; NULL (type 0, size 0) when the item has no
// value.  The values point into the locked result.  C linkage: callers find it by name.
extern "C" void* NAMELocateItem2(void* pMatch, WORD itemNumber, WORD* retDataType, WORD* retSize);

// The records of a rich-text value (or of an action buffer) and the code of action records, every
// length a record states checked against the record and the value.
#pragma once
#include "notesrt/global.h"

typedef STATUS (*CVH_NS_RecordCallback)(char* pRecord, WORD wSignature, DWORD dwLength, void* pContext);

// Calls the callback for each record (start, signature, length); records start at even offsets.  A
// header of 0x00xx is a WORD signature and a DWORD length, 0xFFxx a WORD signature and a WORD length,
// any other a byte signature under a byte length (reported by its low byte).  A length of 0 is the
// header's; a record that does not fit ends the walk.  A callback's non-zero answer ends the walk and is
// returned, 0x604 ends it with 0.
STATUS WalkRecords(char* pBuffer, DWORD dwLength, CVH_NS_RecordCallback pfnCallback, void* pContext);

// The code of a formula action record (0xFF84, 0xFF92: WORD formula length at 8, formula after 10
// bytes) or a LotusScript action record (0xFF85: DWORD script length at 8, script after 12 bytes), cut
// to what lies inside the record.  FALSE for another signature or a record shorter than its fixed part.
BOOL ActionCode(char* pRecord, WORD wSignature, DWORD dwLength, char** ppCode, DWORD* pdwCode);

#define VH_SIG_ACTION_FORMULA 0xFF84
#define VH_SIG_ACTION_FORMULA_ONLY 0xFF92
#define VH_SIG_ACTION_LOTUSSCRIPT 0xFF85

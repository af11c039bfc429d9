// What each reaction writes on the server-specific document, and the items it takes back.
#pragma once
#include "CVH_NS_Outbreak.h"

namespace obreact {

WORD BlockAllEdit(void* pNote, OB_NOTETYPE eKind, void* pReserved);
WORD FamDamEdit(void* pNote, OB_NOTETYPE eKind, void* pReserved);
WORD IncScanEdit(void* pNote, OB_NOTETYPE eKind, void* pReserved);

// Null-terminated lists of the items each edit set writes.
extern const char* const kBlockAllItems[];
extern const char* const kFamDamItems[];
extern const char* const kIncScanItems[];

} // namespace obreact

// Statuses of the configuration documents and of the configuration request protocol.
#pragma once
#include "base/diag/CVH_UT_Status.h"

#define VHERR_CM_NO_HANDLE 0x3323 // a note without database or note handle, or a block handle of 0
#ifndef VHERR_ITEM_NOT_BOUND
#define VHERR_ITEM_NOT_BOUND 0x3324 // the item is not bound to an open note
#endif
#ifndef VHERR_ITEM_NOT_FOUND
#define VHERR_ITEM_NOT_FOUND 0x3325 // no such item, or a document without items
#endif
#ifndef VHERR_ITEM_TYPE
#define VHERR_ITEM_TYPE 0x3326 // an item type that a configuration item cannot hold
#endif
#define VHERR_CM_NOT_READY 0x3328     // the configuration manager did not become ready in time
#define VHERR_CM_DOC_NOT_FOUND 0x3329 // the configuration manager has no such document
#define VHERR_CM_TIMEOUT 0x332A       // no free request entry or no reply in time
#define VHERR_CM_NO_FREE_SLOT 0x332B  // every entry for other clients is taken
#define VHERR_CM_SLOT_TAKEN 0x332C    // the program's own entry is not free
#define VHERR_CM_NOT_RUNNING 0x3368   // the configuration manager is not running
#ifndef VHERR_NOT_HIERARCHICAL
#define VHERR_NOT_HIERARCHICAL 0x112 // the ID in use has no hierarchical name
#endif

// Runtime memory blocks.  A block allocated with MEM_SHARE can be locked, unlocked, reallocated and
// freed by any process of the instance and outlives the process that allocated it; any other block
// belongs to the process that allocated it.  Handles are not reused until the handle space wraps.
#pragma once
#include "global.h"

#define MEM_SHARE 0x8000
#define MEM_GROWABLE 0x4000

STATUS OSMemAlloc(WORD blockType, DWORD size, MEMHANDLE* retHandle);
// Changes the size; the handle stays the same.  Pointers from earlier locks become invalid.
STATUS OSMemRealloc(MEMHANDLE handle, DWORD newSize);
STATUS OSMemFree(MEMHANDLE handle);
STATUS OSMemGetSize(MEMHANDLE handle, DWORD* retSize);
// Locks nest; the address stays valid until the matching unlock.  NULL for an invalid handle.
void* OSLockObject(MEMHANDLE handle);
BOOL OSUnlockObject(MEMHANDLE handle);
#define OSLock(type, handle) ((type*)OSLockObject(handle))
#define OSUnlock(handle) OSUnlockObject(handle)

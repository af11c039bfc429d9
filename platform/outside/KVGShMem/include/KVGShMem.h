// The outbreak service's shared-memory transport (stand-in): memory blocks of its own, and the queue
// of submitted detection records in the instance's runtime directory that the service reads in order.
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef uintptr_t KVGHANDLE; // 0: no block

extern "C" {
// Non-zero when the transport can take records (its queue directory exists or was made).
int PP_Initialize(void);
void PP_Uninitialize(void);
// A block of size bytes, zeroed; 0 on failure.  flags are taken and not used.
KVGHANDLE KVGMemAlloc(unsigned int flags, size_t size);
// 0 on success; the handle of a locked block cannot be freed.
int KVGMemFree(KVGHANDLE handle);
// The handle of a locked block's address, or 0.
KVGHANDLE KVGMemHandle(const void* address);
// The address; locks nest.  NULL for a handle that names no block.
void* KVGMemLock(KVGHANDLE handle);
KVGHANDLE KVGMemReAlloc(KVGHANDLE handle, size_t size, unsigned int flags);
size_t KVGMemSize(KVGHANDLE handle);
int KVGMemUnlock(KVGHANDLE handle);
// Queues the block's bytes as one record and frees the block, which is the transport's from the
// call on (also when it fails).  0 on success.
int PP_SubmitNewData(KVGHANDLE handle);

// The reader: the oldest queued record into buffer (at most size bytes), taken off the queue.  The
// record's length, 0 when the queue is empty, or -1 when the buffer is too small (the record stays).
long KVGTakeNextData(void* buffer, size_t size);
}

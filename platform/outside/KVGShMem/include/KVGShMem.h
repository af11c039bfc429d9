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

// The consumer.  One process of a root consumes at a time: Svc_Initialize answers non-zero when
// this process became (or already was) the consumer, 0 when another one is.  A delivered record
// stays queued until Svc_ReleaseData, so a consumer that dies before it gets it once more.
int Svc_Initialize(void);
int Svc_Uninitialize(void);
// Waits up to timeoutMs for the oldest record not yet delivered to this consumer: non-zero with its
// bytes (valid until Svc_ReleaseData of the token), its length and a token; 0 on time-out, and at
// once when this process is not the consumer (after the time-out, so a caller's loop does not spin).
int Svc_Wait4NewData(unsigned int timeoutMs, void** data, unsigned int* size, unsigned int* token);
// Takes the delivered record off the queue; 0 for a token that names no delivery.
int Svc_ReleaseData(unsigned int token);
}

// Memory streams: items and one DWORD of user data in one arena whose address is the stream handle
// and never moves, so locked items stay where they are; an item handle is its offset in the arena.
typedef uintptr_t MSTREAMHANDLE; // 0: no stream
typedef unsigned int MSITEM;
#define MSTREAMC_NOITEM 0xFFFFFFFFu

extern "C" {
// Opens a stream; a file holding an earlier save gives its items and user data back.  A file that
// is no stream save (damaged, cut) is left as it is and gives 0.  sizeA and sizeB size nothing
// here; the event is not waited on.
MSTREAMHANDLE MSTREAMC_Open(const char* fileName, unsigned int sizeA, unsigned int sizeB,
                            void* shutdownEvent);
// Writes the stream whole to a fresh file beside the target and renames it into place; non-zero on
// success, and the earlier save stays when it fails.
int MSTREAMC_SaveToFile(MSTREAMHANDLE stream, const char* fileName);
// Ends the stream without saving it; every handle of it is dead afterwards.
int MSTREAMC_Close(MSTREAMHANDLE stream, const char* fileName);
// A zeroed item of size bytes, or MSTREAMC_NOITEM; *stream stays the same handle.
MSITEM MSTREAMC_Allocate(MSTREAMHANDLE* stream, unsigned int size);
int MSTREAMC_Free(MSTREAMHANDLE stream, MSITEM item);
// The item's size in bytes, or -1 for a handle that names no item.
long MSTREAMC_GetSizeOfItem(MSTREAMHANDLE stream, MSITEM item);
void* MSTREAMC_LockPointer(MSTREAMHANDLE stream, MSITEM item);
int MSTREAMC_UnLockPointer(MSTREAMHANDLE stream, MSITEM item);
int MSTREAMC_SetUserData(MSTREAMHANDLE stream, unsigned int value);
unsigned int MSTREAMC_QueryUserData(MSTREAMHANDLE stream);
}

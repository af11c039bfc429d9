// Global memory, the Windows 95 device calls that do not exist here, and the linked lists.
#include <cstdlib>
#include "TxExport.h"
#include "Txkrnl32.h"
#include "winrt/sysinfo.h"

namespace txkrnl {

// Returns the locked address rather than the handle; FreeGlobalBlock finds the handle again from
// it. Callers rely on the zero fill for empty lists, null pointers and string ends.
void* GlobalBlock(size_t size) {
    HGLOBAL handle = GlobalAlloc(GHND, size);
    if (!handle)
        return nullptr;
    void* block = GlobalLock(handle);
    // Without the address nobody could find the handle later, so it is released here.
    if (!block)
        GlobalFree(handle);
    return block;
}

// Needs the address exactly as it was handed out. Null is ignored, which lets StreamInit clean up
// after a partial failure.
void FreeGlobalBlock(void* block) {
    HGLOBAL handle = block ? GlobalHandle(block) : nullptr;
    if (!handle)
        return;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

} // namespace txkrnl

TX_EXPORT int AssertCheck(int, int, int) {
    return 0;
}

// GPTR memory is zero-filled and fixed, so locking it yields an address that needs no balancing
// unlock. A negative size would turn into an enormous size_t.
TX_EXPORT void* MemoryPermAlloc(int size) {
    if (size < 0)
        return nullptr;
    HGLOBAL handle = GlobalAlloc(GPTR, static_cast<size_t>(size));
    return handle ? GlobalLock(handle) : nullptr;
}

// Follows GlobalFree: null means freed, and getting the block back means failure.
TX_EXPORT void* MemoryPermFree(void* memory) {
    HGLOBAL handle = memory ? GlobalHandle(memory) : nullptr;
    if (!handle)
        return memory;
    GlobalUnlock(handle);
    return GlobalFree(handle);
}

// Comes from the C heap and is not cleared. It must go back through MemoryTempFree, because
// MemoryPermFree works on global memory.
TX_EXPORT void* MemoryTempAlloc(int size) {
    return size < 0 ? nullptr : std::malloc(static_cast<size_t>(size));
}

TX_EXPORT void MemoryTempFree(void* memory) {
    std::free(memory);
}

// The driver these reach exists on the Windows 95 family only; the platform here is NT.
TX_EXPORT int V86_MEMCPY(uint32_t, uint32_t, uint32_t) {
    return 0;
}

TX_EXPORT void V86_END(void) {}

// The zero fill already makes a valid empty list: both ends null and a count of 0.
TX_EXPORT int LinkedList_Init(TxList** header) {
    if (!header)
        return 0;
    *header = static_cast<TxList*>(txkrnl::GlobalBlock(sizeof(TxList)));
    return *header != nullptr;
}

// Frees the header alone; nodes still linked belong to the caller.
TX_EXPORT void LinkedList_End(TxList** header) {
    if (!header || !*header)
        return;
    txkrnl::FreeGlobalBlock(*header);
    *header = nullptr;
}

// Links the node behind `last`, while LinkedList_RemoveTail takes from `first`, so together they
// form a first-in, first-out queue. The node must not be in a list already, as its links are
// overwritten.
TX_EXPORT int LinkedList_AddHead(TxList* header, TxListNode* node) {
    if (!header || !node)
        return 0;
    node->previous = header->last;
    node->next = nullptr;
    if (header->last)
        header->last->next = node;
    else
        header->first = node;
    header->last = node;
    ++header->count;
    return 1;
}

namespace {

// A null link marks an end of the list, so the header's `first` or `last` is moved instead of a
// neighbour. The node must belong to this header, or the count goes wrong.
TxListNode* Unlink(TxList* header, TxListNode* node) {
    if (node->previous)
        node->previous->next = node->next;
    else
        header->first = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        header->last = node->previous;
    node->previous = node->next = nullptr;
    --header->count;
    return node;
}

// Index 0 is `first`, the node added earliest. The walk is linear.
TxListNode* NodeAt(const TxList* header, int index) {
    if (!header || index < 0 || index >= header->count)
        return nullptr;
    TxListNode* node = header->first;
    for (int i = 0; node && i < index; ++i)
        node = node->next;
    return node;
}

} // namespace

TX_EXPORT TxListNode* LinkedList_RemoveTail(TxList* header) {
    if (!header || !header->first)
        return nullptr;
    return Unlink(header, header->first);
}

TX_EXPORT int LinkedList_GetCount(const TxList* header) {
    return header ? header->count : 0;
}

TX_EXPORT TxListNode* LinkedList_PeekAt(const TxList* header, int index) {
    return NodeAt(header, index);
}

TX_EXPORT TxListNode* LinkedList_RemoveAt(TxList* header, int index) {
    TxListNode* node = NodeAt(header, index);
    return node ? Unlink(header, node) : nullptr;
}

// What every source of the library shares: the export marker and global memory helpers.
#pragma once
#include <cstddef>

#define TX_EXPORT extern "C" __attribute__((visibility("default")))

namespace txkrnl {

// Zero-filled movable global memory, locked; null on failure.
void* GlobalBlock(size_t size);
// Unlocks and frees a block of GlobalBlock or MemoryPermAlloc.
void FreeGlobalBlock(void* block);

} // namespace txkrnl

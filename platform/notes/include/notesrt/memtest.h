// For tests: shareable runtime memory that runs out, as a server's does under load.  While refused,
// OSMemAlloc with MEM_SHARE fails with ERR_MEMORY in this process; blocks already allocated and
// blocks of this process alone are not touched.
#pragma once

namespace notesrt::testing {

void RefuseSharedMemory(bool refuse);

// Refuses shareable memory for its lifetime.
class ScopedSharedMemoryShortage {
  public:
    ScopedSharedMemoryShortage() { RefuseSharedMemory(true); }
    ~ScopedSharedMemoryShortage() { RefuseSharedMemory(false); }
    ScopedSharedMemoryShortage(const ScopedSharedMemoryShortage&) = delete;
    ScopedSharedMemoryShortage& operator=(const ScopedSharedMemoryShortage&) = delete;
};

} // namespace notesrt::testing

// Value pools of the process and the block lock calls that serve them and runtime memory blocks alike.
#include "item_pool.h"
#include "notesrt/nsfdata.h"
#include "notesrt/osmem.h"

namespace notesrt::store {

namespace {
HandleTable<const std::string>& Pools() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static HandleTable<const std::string>& table = *new HandleTable<const std::string>(kValuePoolBase);
    return table;
}
} // namespace

bool IsValuePool(MEMHANDLE pool) {
    return (pool & 0xFF000000) == kValuePoolBase;
}
MEMHANDLE AddValuePool(ValueBytes value) {
    return Pools().Add(std::move(value));
}
void RemoveValuePool(MEMHANDLE pool) {
    Pools().Remove(pool);
}
ValueBytes FindValuePool(MEMHANDLE pool) {
    return Pools().Get(pool);
}

} // namespace notesrt::store

void* OSLockBlockObject(BLOCKID block) {
    using namespace notesrt::store;
    if (IsValuePool(block.pool)) {
        // The item holds its value too, so the address outlives this lookup while the item stands.
        ValueBytes value = FindValuePool(block.pool);
        if (value == nullptr || block.block > value->size()) {
            return nullptr;
        }
        return const_cast<char*>(value->data()) + block.block;
    }
    char* base = static_cast<char*>(OSLockObject(block.pool));
    return base != nullptr ? base + block.block : nullptr;
}

void OSUnlockBlockObject(BLOCKID block) {
    if (!notesrt::store::IsValuePool(block.pool)) {
        OSUnlockObject(block.pool);
    }
}

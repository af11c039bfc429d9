// Pools of the process that hold the values of open notes' items, so that a value BLOCKID costs no
// copy and no runtime memory block.
#pragma once
#include "handle_table.h"
#include <memory>
#include <string>

namespace notesrt::store {

using ValueBytes = std::shared_ptr<const std::string>;

constexpr DWORD kValuePoolBase = 0xFE000000;
bool IsValuePool(MEMHANDLE pool);
MEMHANDLE AddValuePool(ValueBytes value);
void RemoveValuePool(MEMHANDLE pool);
ValueBytes FindValuePool(MEMHANDLE pool);

} // namespace notesrt::store

// Fuzzes the reader of configuration blocks, which other processes write into shared memory: a block
// is read without reading past its end, and every item read writes a record that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"

namespace {

class BlockReader : public CVH_CM_Config {
  public:
    using CVH_CM_Config::ReadBlock;
};

void CheckRecordRoundTrip(CVH_CM_Item& rItem) {
    BYTE* pRecord = nullptr;
    DWORD dwSize = rItem.SaveToNSM(&pRecord);
    if (pRecord == nullptr)
        return; // out of memory
    CVH_CM_Item again;
    if (again.LoadFromNSM(pRecord, pRecord + dwSize) != pRecord + dwSize)
        abort();
    BYTE* pAgain = nullptr;
    DWORD dwAgain = again.SaveToNSM(&pAgain);
    if (dwAgain != dwSize || std::memcmp(pAgain, pRecord, dwSize) != 0)
        abort();
    delete[] pRecord;
    delete[] pAgain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that any read past the end is caught.
    std::vector<BYTE> block(data, data + size);
    BlockReader config;
    if (config.ReadBlock(block.data(), static_cast<DWORD>(block.size())) == NOERROR) {
        for (WORD i = 0; i < config.GetItemCount(); ++i) {
            CVH_CM_Item* pItem = nullptr;
            if (config.GetItem(DWORD(i), &pItem) != NOERROR || pItem == nullptr)
                abort();
            CheckRecordRoundTrip(*pItem);
        }
    }
    // The same bytes as one item record on their own.
    CVH_CM_Item item;
    const BYTE* pNext = item.LoadFromNSM(block.data(), block.data() + block.size());
    if (pNext != nullptr && (pNext < block.data() || pNext > block.data() + block.size()))
        abort();
    if (pNext != nullptr)
        CheckRecordRoundTrip(item);
    return 0;
}

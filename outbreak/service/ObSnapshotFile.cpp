#include "outbreak/service/ObSnapshotFile.h"
#include <cstring>
#include "KVGShMem.h"

bool WriteSnapshotFile(const std::string& file, const ObRuleState& state) {
    MSTREAMHANDLE stream = MSTREAMC_Open(file.c_str(), kObRuleSnapshotSize, 0, nullptr);
    if (stream == 0)
        return false;
    unsigned int old = MSTREAMC_QueryUserData(stream);
    if (old != 0)
        MSTREAMC_Free(stream, old);
    MSITEM item = MSTREAMC_Allocate(&stream, kObRuleSnapshotSize);
    bool ok = false;
    if (item != MSTREAMC_NOITEM) {
        MSTREAMC_SetUserData(stream, item);
        if (void* at = MSTREAMC_LockPointer(stream, item)) {
            auto bytes = EncodeRuleSnapshot(state);
            std::memcpy(at, bytes.data(), bytes.size());
            MSTREAMC_UnLockPointer(stream, item);
            ok = MSTREAMC_SaveToFile(stream, file.c_str()) != 0;
        }
    }
    MSTREAMC_Close(stream, file.c_str());
    return ok;
}

bool ReadSnapshotFile(const std::string& file, ObRuleState* state) {
    MSTREAMHANDLE stream = MSTREAMC_Open(file.c_str(), kObRuleSnapshotSize, 0, nullptr);
    if (stream == 0)
        return false;
    bool ok = false;
    unsigned int item = MSTREAMC_QueryUserData(stream);
    long size = item != 0 ? MSTREAMC_GetSizeOfItem(stream, item) : -1;
    if (size >= static_cast<long>(kObRuleSnapshotSize)) {
        if (const void* at = MSTREAMC_LockPointer(stream, item)) {
            ok = DecodeRuleSnapshot(static_cast<const uint8_t*>(at), kObRuleSnapshotSize, state);
            MSTREAMC_UnLockPointer(stream, item);
        }
    }
    MSTREAMC_Close(stream, file.c_str());
    return ok;
}

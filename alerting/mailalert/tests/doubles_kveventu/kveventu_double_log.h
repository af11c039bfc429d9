// The call log of the alert event library's test double: one fixed record per call, appended to
// "calls.bin" in the directory that KVEVENTU_DOUBLE_DIR names.  Files "populate_result" and
// "send_result" there hold the number a call returns (0 without them).
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>
#include "alerting/eventclient/include/kveventu.h"

inline constexpr const char KVEVENTU_DOUBLE_DIR_VAR[] = "KVEVENTU_DOUBLE_DIR";
inline constexpr uint32_t KVEVENTU_DOUBLE_POPULATE = 1;
inline constexpr uint32_t KVEVENTU_DOUBLE_SEND = 2;
inline constexpr uint32_t KVEVENTU_DOUBLE_SEND_MESSAGE_EX = 3;
inline constexpr uint32_t KVEVENTU_DOUBLE_SEND_EVENT_EX = 4;

#pragma pack(push, 1)
struct KVEventUDoubleCall {
    uint32_t dwFunction; // KVEVENTU_DOUBLE_*
    int32_t iAppType;
    int32_t iEventId;             // sends only
    char16_t wszSoftwareName[64]; // populate and the event send's text, cut and terminated
    EventMessageInfo Message;     // the blocks as the call received them (the event send: zeros)
    EventDetailInfo Detail;
    EventExtraInfo Extra;
    char16_t wszComputerName[64]; // the Ex sends' first argument, cut and terminated
    int32_t iAlwaysAlertOnly;     // the Ex sends' flag
    int32_t iReserved;
};
#pragma pack(pop)

inline std::vector<KVEventUDoubleCall> ReadKVEventUDoubleCalls(const std::string& strDir) {
    std::vector<KVEventUDoubleCall> calls;
    std::ifstream in(strDir + "/calls.bin", std::ios::binary);
    KVEventUDoubleCall call;
    while (in.read(reinterpret_cast<char*>(&call), sizeof call))
        calls.push_back(call);
    return calls;
}

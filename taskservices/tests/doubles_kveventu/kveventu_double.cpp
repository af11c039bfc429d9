// Test double of the alert event library: records every call with its blocks and returns the
// results a test asks for.  Population copies the software name into the task name, as the library does.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include "kveventu_double_log.h"

namespace {

// Both the result files that a test writes and the call log lie in this directory, named by an
// environment variable.
std::string LogDir() {
    const char* pszDir = std::getenv(KVEVENTU_DOUBLE_DIR_VAR);
    return pszDir ? pszDir : "";
}

// A file that is absent or holds no number gives 0, so a test writes one only when it wants
// another result.
int ConfiguredResult(const char* pszFile) {
    std::ifstream in(LogDir() + "/" + pszFile);
    int iResult = 0;
    return in >> iResult ? iResult : 0;
}

void Record(uint32_t dwFunction, int iAppType, int iEventId, const char16_t* pwszName,
            const EventMessageInfo* pMessage, const EventDetailInfo* pDetail, const EventExtraInfo* pExtra) {
    KVEventUDoubleCall call;
    // Zeroing first ends the software name, whose copy stops one character short of the array, and
    // leaves the name empty for calls without one.
    std::memset(&call, 0, sizeof call);
    call.dwFunction = dwFunction;
    call.iAppType = iAppType;
    call.iEventId = iEventId;
    for (size_t i = 0; pwszName && pwszName[i] && i + 1 < std::size(call.wszSoftwareName); ++i)
        std::memcpy(reinterpret_cast<char*>(&call) + offsetof(KVEventUDoubleCall, wszSoftwareName) + i * 2,
                    &pwszName[i], 2);
    std::memcpy(&call.Message, pMessage, sizeof call.Message);
    std::memcpy(&call.Detail, pDetail, sizeof call.Detail);
    std::memcpy(&call.Extra, pExtra, sizeof call.Extra);
    // Opened to append and closed on return, so the records stand in call order and can be read
    // right after the call.
    std::ofstream out(LogDir() + "/calls.bin", std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(&call), sizeof call);
}

} // namespace

extern "C" {

#ifndef KVEVENTU_DOUBLE_WITHOUT_POPULATE
int EVENT_PopulateEventStructures(int iAppType, const char16_t* pwszSoftwareName, EventMessageInfo* pMessage,
                                  EventDetailInfo* pDetail, EventExtraInfo* pExtra) {
    // Recorded before the checks and before the task name is changed, so the log shows refused
    // calls too, with the blocks as the caller passed them.
    Record(KVEVENTU_DOUBLE_POPULATE, iAppType, 0, pwszSoftwareName, pMessage, pDetail, pExtra);
    if (iAppType != KVEVENTU_APP_VORHOLT)
        return KVEVENTU_UNKNOWN_APP;
    // A null or empty name leaves the task name as it was; a longer one is cut so that a
    // terminating zero remains.
    if (pwszSoftwareName && *pwszSoftwareName) {
        uint8_t* pTask = reinterpret_cast<uint8_t*>(pDetail) + offsetof(EventDetailInfo, wszTaskName);
        std::memset(pTask, 0, KVEVENTU_TASKNAME_CHARS * 2);
        for (size_t i = 0; pwszSoftwareName[i] && i + 1 < KVEVENTU_TASKNAME_CHARS; ++i)
            std::memcpy(pTask + i * 2, &pwszSoftwareName[i], 2);
    }
    return ConfiguredResult("populate_result");
}
#endif

#ifndef KVEVENTU_DOUBLE_WITHOUT_SEND
int EVENT_SendKVGMessage(int iAppType, int iEventId, EventMessageInfo* pMessage, EventDetailInfo* pDetail,
                         EventExtraInfo* pExtra) {
    // This call has no software name, so its record keeps a zeroed one.
    Record(KVEVENTU_DOUBLE_SEND, iAppType, iEventId, nullptr, pMessage, pDetail, pExtra);
    return ConfiguredResult("send_result");
}
#endif
}

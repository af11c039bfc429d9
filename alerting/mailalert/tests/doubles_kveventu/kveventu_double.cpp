// Test double of the alert event library: records every call with its blocks and returns the
// results a test asks for.  Population copies the software name into the task name, as the library does.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include "kveventu_double_log.h"

namespace {

// Stands in for the alert event library by exporting its functions and writing each call to a log
// that the test reads afterwards. An exported function builds a zeroed record, copies texts and
// blocks into it, appends it to calls.bin and returns a number read from a small file. Test and
// double share only a directory, named by an environment variable that is looked up at each call,
// so one loaded library can serve several tests in turn. Two build switches leave out exports to
// imitate an incomplete library.
std::string LogDir() {
    const char* pszDir = std::getenv(KVEVENTU_DOUBLE_DIR_VAR);
    return pszDir ? pszDir : "";
}

// A file that is absent or doesn't start with a number gives 0, so tests write one only when they
// want another result.
int ConfiguredResult(const char* pszFile) {
    std::ifstream in(LogDir() + "/" + pszFile);
    int iResult = 0;
    return in >> iResult ? iResult : 0;
}

// Copies a text into a packed field, cut and terminated.
void CopyText(KVEventUDoubleCall* pCall, size_t offset, size_t chars, const char16_t* pwszText) {
    // The last unit is never written, so the terminator comes from the zero fill in NewCall: a
    // field of 64 takes at most 63 characters. A null text leaves the field empty. The offset is
    // in bytes and memcpy is used because fields of the packed record may be unaligned.
    for (size_t i = 0; pwszText && pwszText[i] && i + 1 < chars; ++i)
        std::memcpy(reinterpret_cast<char*>(pCall) + offset + i * 2, &pwszText[i], 2);
}

KVEventUDoubleCall NewCall(uint32_t dwFunction, int iAppType, int iEventId) {
    KVEventUDoubleCall call;
    // The zero fill terminates the texts that CopyText writes and leaves the blocks as zeros for
    // calls that have none.
    std::memset(&call, 0, sizeof call);
    call.dwFunction = dwFunction;
    call.iAppType = iAppType;
    call.iEventId = iEventId;
    return call;
}

// Opens and closes the file for every call, so the record is complete on disk when the exported
// function returns and the test can read it at once. Records have a fixed size and no separators.
void Append(const KVEventUDoubleCall& call) {
    std::ofstream out(LogDir() + "/calls.bin", std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(&call), sizeof call);
}

// Copies the full size of each block, so none of the three pointers may be null.
void CopyBlocks(KVEventUDoubleCall* pCall, const EventMessageInfo* pMessage, const EventDetailInfo* pDetail,
                const EventExtraInfo* pExtra) {
    std::memcpy(&pCall->Message, pMessage, sizeof pCall->Message);
    std::memcpy(&pCall->Detail, pDetail, sizeof pCall->Detail);
    std::memcpy(&pCall->Extra, pExtra, sizeof pCall->Extra);
}

void Record(uint32_t dwFunction, int iAppType, int iEventId, const char16_t* pwszName,
            const EventMessageInfo* pMessage, const EventDetailInfo* pDetail, const EventExtraInfo* pExtra) {
    KVEventUDoubleCall call = NewCall(dwFunction, iAppType, iEventId);
    CopyText(&call, offsetof(KVEventUDoubleCall, wszSoftwareName), std::size(call.wszSoftwareName), pwszName);
    CopyBlocks(&call, pMessage, pDetail, pExtra);
    Append(call);
}

} // namespace

extern "C" {

#ifndef KVEVENTU_DOUBLE_WITHOUT_POPULATE
// The call is logged before anything is checked or changed. A call with an unknown application
// type therefore still appears in the log, and the logged blocks show the caller's input without
// the task name added here.
int EVENT_PopulateEventStructures(int iAppType, const char16_t* pwszSoftwareName, EventMessageInfo* pMessage,
                                  EventDetailInfo* pDetail, EventExtraInfo* pExtra) {
    Record(KVEVENTU_DOUBLE_POPULATE, iAppType, 0, pwszSoftwareName, pMessage, pDetail, pExtra);
    if (iAppType != KVEVENTU_APP_VORHOLT)
        return KVEVENTU_UNKNOWN_APP;
    if (pwszSoftwareName && *pwszSoftwareName) {
        // Works on bytes because the field lies in a packed struct. The whole field is cleared
        // first, so the 15 characters at most that follow are terminated and no older text remains
        // behind them.
        uint8_t* pTask = reinterpret_cast<uint8_t*>(pDetail) + offsetof(EventDetailInfo, wszTaskName);
        std::memset(pTask, 0, KVEVENTU_TASKNAME_CHARS * 2);
        for (size_t i = 0; pwszSoftwareName[i] && i + 1 < KVEVENTU_TASKNAME_CHARS; ++i)
            std::memcpy(pTask + i * 2, &pwszSoftwareName[i], 2);
    }
    return ConfiguredResult("populate_result");
}
#endif

#ifndef KVEVENTU_DOUBLE_WITHOUT_SEND
// The client's normal send carries no text, so null is passed and the software name in the record
// stays empty.
int EVENT_SendKVGMessage(int iAppType, int iEventId, EventMessageInfo* pMessage, EventDetailInfo* pDetail,
                         EventExtraInfo* pExtra) {
    Record(KVEVENTU_DOUBLE_SEND, iAppType, iEventId, nullptr, pMessage, pDetail, pExtra);
    return ConfiguredResult("send_result");
}

int EVENT_SendKVGMessageEx(const char16_t* pwszServer, int iAppType, int iEventId, EventMessageInfo* pMessage,
                           EventDetailInfo* pDetail, EventExtraInfo* pExtra, int iAlwaysAlertOnly,
                           int iReserved) {
    // Built step by step instead of through Record, since this send also has a server name and two
    // flags to log. The result comes from the same file as for the plain send.
    KVEventUDoubleCall call = NewCall(KVEVENTU_DOUBLE_SEND_MESSAGE_EX, iAppType, iEventId);
    CopyText(&call, offsetof(KVEventUDoubleCall, wszComputerName), std::size(call.wszComputerName),
             pwszServer);
    CopyBlocks(&call, pMessage, pDetail, pExtra);
    call.iAlwaysAlertOnly = iAlwaysAlertOnly;
    call.iReserved = iReserved;
    Append(call);
    return ConfiguredResult("send_result");
}
#endif

// Takes no blocks, so those in the record stay zero; the event's text is kept in the software name
// field, cut to 63 characters. This function lies outside both build switches and is exported in
// every variant.
int EVENT_SendKVGEventEx(const char16_t* pwszReserved, int iAppType, int iEventId, const char16_t* pwszText,
                         int iAlwaysAlertOnly, int iReserved) {
    KVEventUDoubleCall call = NewCall(KVEVENTU_DOUBLE_SEND_EVENT_EX, iAppType, iEventId);
    CopyText(&call, offsetof(KVEventUDoubleCall, wszComputerName), std::size(call.wszComputerName),
             pwszReserved);
    CopyText(&call, offsetof(KVEventUDoubleCall, wszSoftwareName), std::size(call.wszSoftwareName), pwszText);
    call.iAlwaysAlertOnly = iAlwaysAlertOnly;
    call.iReserved = iReserved;
    Append(call);
    return ConfiguredResult("send_result");
}
}

// Fuzzes the reading of messages from the diagnostics' reply queue, which any process of the server
// may write: only a 4-byte reply with a known task code answers, for the task of that code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "configtask/Include/CVH_CM_DiagPing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t task = CM_DiagReplyTask(data, size);
    if (task > CM_DIAG_TASKS)
        abort();
    if (task == CM_DIAG_TASKS)
        return 0;
    CM_DiagPingMessage reply;
    if (size != sizeof reply)
        abort();
    std::memcpy(&reply, data, sizeof reply);
    if (reply.wId != MSG_DIAG_REPLY || reply.wCode != kDiagTasks[task].wReplyCode)
        abort();
    return 0;
}

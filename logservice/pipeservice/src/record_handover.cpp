// The hand-over table of one record.
#include "pipeservice/record_handover.h"

namespace pipeservice {

// Passes one record to the target, with a changed log name and the first record's component going
// ahead of the record itself, so that the target knows both before it logs.
bool HandOver(const logcommon::LogPipeMessage& r, ConnectionState& state, RecordTarget& target) {
    if (r.version == 2 && r.logName && *r.logName != state.logName) {
        target.SetLogDatabase(*r.logName);
        // Remembered whatever the call returned, so the same name is not sent again with each
        // record.
        state.logName = *r.logName;
    }
    if (state.firstRecord) {
        // Only the first record's component reaches the logging object.
        target.SetComponent(r.componentName, r.componentVersion);
        state.firstRecord = false;
    }
    switch (r.recordType) {
    case logcommon::kExchangeLogRecord:
        target.LogExchange(r.clientTime, r.machine, static_cast<long>(r.level), r.title, r.description);
        break;
    case logcommon::kDebugTraceRecord:
        target.LogTrace(r.clientTime, r.machine, static_cast<long>(r.threadId), r.fileName,
                        static_cast<long>(r.lineNumber), r.function, r.text);
        break;
    case logcommon::kTransactionRecord: {
        // Narrowed to 32 bits first to keep the sign where long is wider: the bits FFFFFFFF give
        // -1, not 4294967295.
        long key = static_cast<long>(static_cast<int32_t>(r.transactionKey));
        if (r.subtype == logcommon::kBeginTransaction)
            target.BeginTransaction(key);
        else if (r.subtype == logcommon::kEndTransaction)
            target.EndTransaction(key);
        else if (r.subtype == logcommon::kKeepTransaction)
            target.KeepTransaction(key);
        break;
    }
    // An unknown type is passed over, and the connection goes on.
    default:
        break;
    }
    return !target.Lost();
}

} // namespace pipeservice

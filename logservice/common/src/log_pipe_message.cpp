/*
 * Converts a log message between its struct and the bytes sent for it. A common header comes
 * first, then a body whose layout depends on the record type. Neither side writes field names or
 * tags, so the decoder and encoder must keep exactly the same field order and types.
 */
#include "logcommon/log_pipe_message.h"

#include "logcommon/archive.h"

namespace logcommon {

std::optional<LogPipeMessage> DecodeLogPipeMessage(const uint8_t* data, size_t size) {
    ArchiveReader in(data, size);
    LogPipeMessage m;
    m.version = in.GetDword();
    m.clientTimeStatus = in.GetLong();
    m.clientTime = in.GetDouble();
    m.componentName = in.GetText();
    m.componentVersion = in.GetText();
    m.recordType = in.GetDword();
    m.machine = in.GetText();
    // Only version 2 carries a log name; for other versions logName stays unset and the body
    // follows the machine name directly.
    if (m.version == 2) {
        m.logName = in.GetText();
    }
    switch (m.recordType) {
    case kExchangeLogRecord:
        m.description = in.GetText();
        m.level = in.GetDword();
        m.title = in.GetText();
        break;
    case kDebugTraceRecord:
        m.fileName = in.GetText();
        m.function = in.GetText();
        m.lineNumber = in.GetDword();
        m.text = in.GetText();
        m.threadId = in.GetDword();
        break;
    case kTransactionRecord:
        m.transactionKey = in.GetDword();
        m.subtype = in.GetDword();
        break;
    default:
        break; // no body
    }
    // One check covers all the reads above, because a failed reader stays failed and hands back
    // zeros or empty text until here.
    if (!in.Ok()) {
        return std::nullopt;
    }
    return m;
}

std::vector<uint8_t> EncodeLogPipeMessage(const LogPipeMessage& m) {
    ArchiveWriter out;
    out.PutDword(m.version);
    out.PutLong(m.clientTimeStatus);
    out.PutDouble(m.clientTime);
    out.PutText(m.componentName);
    out.PutText(m.componentVersion);
    out.PutDword(m.recordType);
    out.PutText(m.machine);
    if (m.version == 2) {
        // The field has to be present in version 2 even when no name is set, or the decoder would
        // take the next field for it. An unset name therefore comes back as an empty one.
        out.PutText(m.logName.value_or(std::string()));
    }
    switch (m.recordType) {
    case kExchangeLogRecord:
        out.PutText(m.description);
        out.PutDword(m.level);
        out.PutText(m.title);
        break;
    case kDebugTraceRecord:
        out.PutText(m.fileName);
        out.PutText(m.function);
        out.PutDword(m.lineNumber);
        out.PutText(m.text);
        out.PutDword(m.threadId);
        break;
    case kTransactionRecord:
        out.PutDword(m.transactionKey);
        out.PutDword(m.subtype);
        break;
    default:
        break;
    }
    return out.Bytes();
}

} // namespace logcommon

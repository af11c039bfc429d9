// The one record a log client writes as one message on the log pipe: a header, and a body by
// record type (an exchange log line, a debug trace line or a transaction action).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace logcommon {

// The pipe's buffer and read size.
inline constexpr size_t kMaxLogPipeMessage = 8192;

enum LogPipeRecordType : uint32_t {
    kExchangeLogRecord = 1,
    kDebugTraceRecord = 16,
    kTransactionRecord = 128,
};

enum TransactionSubtype : uint32_t {
    kBeginTransaction = 1,
    kEndTransaction = 2,
    kKeepTransaction = 4,
};

struct LogPipeMessage {
    uint32_t version = 2;
    int32_t clientTimeStatus = 0; // read and not passed on
    double clientTime = 0;        // an OLE date
    std::string componentName;
    std::string componentVersion;
    uint32_t recordType = kExchangeLogRecord;
    std::string machine;
    std::optional<std::string> logName; // version 2 only

    // Exchange log line.
    std::string description;
    uint32_t level = 0;
    std::string title;
    // Debug trace line.
    std::string fileName;
    std::string function;
    uint32_t lineNumber = 0;
    std::string text;
    uint32_t threadId = 0;
    // Transaction action.
    uint32_t transactionKey = 0;
    uint32_t subtype = 0;

    bool operator==(const LogPipeMessage&) const = default;
};

// nullopt when a field runs past the end of the message; bytes after the record are ignored.
std::optional<LogPipeMessage> DecodeLogPipeMessage(const uint8_t* data, size_t size);
// Texts in their ANSI form; the log name only for version 2.
std::vector<uint8_t> EncodeLogPipeMessage(const LogPipeMessage& message);

} // namespace logcommon

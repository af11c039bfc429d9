// Log pipe records: each record type, the version rule, and messages cut short.
#include "logcommon/log_pipe_message.h"

#include <gtest/gtest.h>

namespace {

using namespace logcommon;
using Bytes = std::vector<uint8_t>;

// A version 2 exchange-log record, byte by byte.
const Bytes kExchangeRecord = {
    2,    0,    0,    0,                          // version
    0,    0,    0,    0,                          // time status
    0,    0,    0,    0,   0,   0x88, 0xE3, 0x40, // client time 40000.0
    3,    'A',  'V',  'S',                        // component name
    3,    '1',  '.',  '0',                        // component version
    1,    0,    0,    0,                          // record type
    4,    'S',  'R',  'V', '1',                   // machine
    0xFF, 0xFE, 0xFF, 8,   '/', 0,    'l',  0,    'o', 0, 'g', 0, '.', 0, 'm', 0, 'd', 0, 'b', 0, // log name
    4,    'd',  'e',  's', 'c', // description
    101,  0,    0,    0,        // level
    2,    'h',  'i',            // title
    0xAA, 0xBB,                 // ignored
};

// The log name is the one text in wide form: its count 8 means sixteen bytes. The two bytes after
// the title must not make the decode fail.
TEST(LogPipeMessage, AnExchangeRecordDecodesFieldByField) {
    auto m = DecodeLogPipeMessage(kExchangeRecord.data(), kExchangeRecord.size());
    ASSERT_TRUE(m);
    // 40000 has an exact double form, 40E3880000000000, so comparing for equality works.
    EXPECT_EQ(m->clientTime, 40000.0);
    EXPECT_EQ(m->componentName, "AVS");
    EXPECT_EQ(m->componentVersion, "1.0");
    EXPECT_EQ(m->recordType, kExchangeLogRecord);
    EXPECT_EQ(m->machine, "SRV1");
    EXPECT_EQ(m->logName, "/log.mdb");
    EXPECT_EQ(m->description, "desc");
    EXPECT_EQ(m->level, 101u);
    EXPECT_EQ(m->title, "hi");
}

TEST(LogPipeMessage, EveryRecordTypeSurvivesEncoding) {
    // Version and record type keep their defaults here, so the round trip also covers those.
    LogPipeMessage exchange;
    exchange.logName = "/srv/log.mdb";
    exchange.description = "";
    exchange.title = "";
    LogPipeMessage trace;
    trace.version = 1;
    trace.recordType = kDebugTraceRecord;
    trace.fileName = "scan.cpp";
    trace.function = "Scan";
    trace.lineNumber = 42;
    // 300 characters are too many for a one-byte length, so this text needs the longer prefix.
    trace.text = std::string(300, 't');
    trace.threadId = 7;
    LogPipeMessage transaction;
    transaction.version = 1;
    transaction.recordType = kTransactionRecord;
    transaction.transactionKey = 7;
    transaction.subtype = 3; // no call, but it decodes
    LogPipeMessage unknown;
    unknown.version = 1;
    // A type without fields of its own here must still decode, not be dropped.
    unknown.recordType = 5;
    for (const LogPipeMessage& m : {exchange, trace, transaction, unknown}) {
        Bytes bytes = EncodeLogPipeMessage(m);
        auto back = DecodeLogPipeMessage(bytes.data(), bytes.size());
        ASSERT_TRUE(back) << m.recordType;
        // Comparing whole messages also covers the fields that no test names.
        EXPECT_EQ(*back, m);
    }
}

// A version 1 message is encoded without a log name, then its version is changed in place. A
// decoder that looked for the name in version 3 would take the transaction's bytes for a text and
// go wrong.
TEST(LogPipeMessage, OnlyVersion2CarriesALogName) {
    LogPipeMessage m;
    m.version = 1;
    m.recordType = kTransactionRecord;
    m.transactionKey = 9;
    m.subtype = kBeginTransaction;
    Bytes bytes = EncodeLogPipeMessage(m);
    // The version is a little-endian dword, so its low byte is the first one.
    bytes[0] = 3; // read like version 1
    auto back = DecodeLogPipeMessage(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->logName);
    EXPECT_EQ(back->transactionKey, 9u);
    EXPECT_EQ(back->subtype, kBeginTransaction);
}

TEST(LogPipeMessage, AMessageCutAnywhereIsDropped) {
    // Without the two ignored bytes, every shorter prefix lacks a field.
    const size_t whole = kExchangeRecord.size() - 2;
    // Starts with no bytes at all and ends one byte short, where the title "hi" has lost its last
    // character.
    for (size_t size = 0; size < whole; ++size) {
        Bytes cut(kExchangeRecord.begin(), kExchangeRecord.begin() + size);
        EXPECT_FALSE(DecodeLogPipeMessage(cut.data(), cut.size())) << size;
    }
    // Exactly the full length decodes, which shows that the loop stopped at the right place and
    // that trailing bytes are optional.
    EXPECT_TRUE(DecodeLogPipeMessage(kExchangeRecord.data(), whole));
}

} // namespace

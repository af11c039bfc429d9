// The calls one record makes on the logging object, connection by connection.
#include "pipeservice/record_handover.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using logcommon::LogPipeMessage;

// Stands in for the logging object and turns each call into one line of text, so a test can
// compare both the calls and their order with a plain list of strings.
class Recorder : public pipeservice::RecordTarget {
  public:
    std::vector<std::string> calls;
    long SetLogDatabase(const std::string& path) override { return Add("SetLogDatabase " + path); }
    long SetComponent(const std::string& name, const std::string& version) override {
        return Add("SetComponent " + name + " " + version);
    }
    // The leading double is left out of the line, so the expected texts do not depend on a time
    // value.
    long LogExchange(double, const std::string& machine, long level, const std::string& title,
                     const std::string& description) override {
        return Add("LogExchange " + machine + " " + std::to_string(level) + " " + title + " " + description);
    }
    // Neither the double nor the machine appears in the line; a case cannot notice a change in
    // those two.
    long LogTrace(double, const std::string&, long threadId, const std::string& file, long line,
                  const std::string& function, const std::string& text) override {
        return Add("LogTrace " + std::to_string(threadId) + " " + file + ":" + std::to_string(line) + " " +
                   function + " " + text);
    }
    long BeginTransaction(long key) override { return Add("Begin " + std::to_string(key)); }
    long EndTransaction(long key) override { return Add("End " + std::to_string(key)); }
    long KeepTransaction(long key) override { return Add("Keep " + std::to_string(key)); }

  private:
    // Returns 0 for every call, so these cases cover only the path on which the target reports no
    // error.
    long Add(std::string call) {
        calls.push_back(std::move(call));
        return 0;
    }
};

// Leaves recordType at its default, which the cases expect to end in LogExchange. An absent log
// name (nullopt) differs from an empty one, and the cases use both.
LogPipeMessage Exchange(uint32_t version, std::optional<std::string> log, std::string component = "Scan") {
    LogPipeMessage m;
    m.version = version;
    m.logName = std::move(log);
    m.componentName = std::move(component);
    m.componentVersion = "5.2";
    m.machine = "SRV1";
    m.level = 3;
    m.title = "title";
    m.description = "desc";
    return m;
}

// Fills the trace and transaction fields for whatever type is asked, so a missing call comes from
// the type and not from missing data. The key 0xFFFFFFFE is expected back as -2, which shows that
// it is handed over as a signed 32-bit number.
LogPipeMessage Of(uint32_t type, uint32_t subtype = 0) {
    LogPipeMessage m = Exchange(1, std::nullopt);
    m.recordType = type;
    m.subtype = subtype;
    m.transactionKey = 0xFFFFFFFEu;
    m.threadId = 9;
    m.fileName = "a.cpp";
    m.lineNumber = 12;
    m.function = "f";
    m.text = "text";
    return m;
}

// Traced for the log names Remote, Remote, Other: the first record sets the database and then the
// component, the second only logs, the third sets the database again but not the component. Type
// 128 gives Begin, End and Keep for subtypes 1, 2 and 4, and no call for 3.
TEST(RecordHandoverTest, EachRecordMakesItsCallsInOrder) {
    struct Case {
        const char* name;
        std::vector<LogPipeMessage> records;
        std::vector<std::string> calls;
    } cases[] = {
        {"first record sets the component, later ones keep it",
         {Exchange(1, std::nullopt), Exchange(1, std::nullopt, "Other")},
         {"SetComponent Scan 5.2", "LogExchange SRV1 3 title desc", "LogExchange SRV1 3 title desc"}},
        {"a v2 log name is set once per change",
         {Exchange(2, "Remote.mdb"), Exchange(2, "Remote.mdb"), Exchange(2, "Other.mdb")},
         {"SetLogDatabase Remote.mdb", "SetComponent Scan 5.2", "LogExchange SRV1 3 title desc",
          "LogExchange SRV1 3 title desc", "SetLogDatabase Other.mdb", "LogExchange SRV1 3 title desc"}},
        {"an empty v2 name while none was set makes no call",
         {Exchange(2, "")},
         {"SetComponent Scan 5.2", "LogExchange SRV1 3 title desc"}},
        {"trace and transactions",
         {Of(16), Of(128, 1), Of(128, 2), Of(128, 4), Of(128, 3)},
         {"SetComponent Scan 5.2", "LogTrace 9 a.cpp:12 f text", "Begin -2", "End -2", "Keep -2"}},
        {"other types only set what the first record sets", {Of(2), Of(64)}, {"SetComponent Scan 5.2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder target;
        // One state lives through all records of a case, as for one connection; a new one per case
        // makes its first record set the component again.
        pipeservice::ConnectionState state;
        for (const auto& r : c.records)
            pipeservice::HandOver(r, state, target);
        EXPECT_EQ(target.calls, c.calls);
    }
}

} // namespace

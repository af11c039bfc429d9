// Handing one decoded pipe record to the logging object, in the order the service makes its calls.
#pragma once
#include "logcommon/log_pipe_message.h"

#include <string>

namespace pipeservice {

// The logging object's calls as one connection makes them (texts in their ANSI form).
class RecordTarget {
  public:
    virtual ~RecordTarget() = default;
    virtual long SetLogDatabase(const std::string& path) = 0;
    virtual long SetComponent(const std::string& name, const std::string& version) = 0;
    virtual long LogExchange(double clientTime, const std::string& machine, long level,
                             const std::string& title, const std::string& description) = 0;
    virtual long LogTrace(double clientTime, const std::string& machine, long threadId,
                          const std::string& fileName, long lineNumber, const std::string& function,
                          const std::string& text) = 0;
    virtual long BeginTransaction(long key) = 0;
    virtual long EndTransaction(long key) = 0;
    virtual long KeepTransaction(long key) = 0;
    // Whether the logging object was lost for good: the connection ends.
    virtual bool Lost() const { return false; }
};

// What a connection remembers between its records.
struct ConnectionState {
    bool firstRecord = true;
    std::string logName;
};

// The calls for one record; their results are not looked at.  False when the target was lost.
bool HandOver(const logcommon::LogPipeMessage& record, ConnectionState& state, RecordTarget& target);

} // namespace pipeservice

// The logging client of one connection: a logging object of lqhost reached over COM.  A client
// that could not make the object answers E_NOINTERFACE to every call (the record is dropped).
#pragma once
#include "logcommon/data_log.h"
#include "pipeservice/record_handover.h"

namespace pipeservice {

class LoggingClient : public RecordTarget {
  public:
    LoggingClient();
    ~LoggingClient() override;
    LoggingClient(const LoggingClient&) = delete;
    LoggingClient& operator=(const LoggingClient&) = delete;

    long SetLogDatabase(const std::string& path) override;
    long SetComponent(const std::string& name, const std::string& version) override;
    long LogExchange(double clientTime, const std::string& machine, long level, const std::string& title,
                     const std::string& description) override;
    long LogTrace(double clientTime, const std::string& machine, long threadId, const std::string& fileName,
                  long lineNumber, const std::string& function, const std::string& text) override;
    long BeginTransaction(long key) override;
    long EndTransaction(long key) override;
    long KeepTransaction(long key) override;

  private:
    // The interface for a call with a new reference, or nullptr with the result to give.
    logcommon::IKVGDataLog* Interface(long& result);

    logcommon::IKVGDataLog* log_ = nullptr;
    DWORD thread_ = 0;
    IStream* stream_ = nullptr; // the interface marshalled for the process's other threads
};

} // namespace pipeservice

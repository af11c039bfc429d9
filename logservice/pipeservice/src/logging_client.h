// The logging client of one connection: a logging object of lqhost reached over COM.  Records go
// through its keyed interface with this connection's random id and their numbers, so that a
// record sent again after lqhost went away is taken once.  When lqhost cannot be reached the
// client makes a new object (COM starts a new lqhost), sends the log database and component again
// and retries the record once a second; after a minute it gives up and the connection ends.  A
// client that could not make the object at all answers E_NOINTERFACE (the record is dropped).
#pragma once
#include "logcommon/log_interfaces.h"
#include "pipeservice/record_handover.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
    bool Lost() const override { return lost_; }

  private:
    using KeyedCall = std::function<HRESULT(logcommon::IKVGDataLogKeyed*, ULONGLONG, ULONGLONG)>;
    using PlainCall = std::function<HRESULT(logcommon::IKVGDataLog*)>;

    // Makes the logging object; its result.
    HRESULT Create();
    void Drop();
    // The record with the next number, through the keyed interface when the object has it.
    long Record(const KeyedCall& keyed, const PlainCall& plain);
    enum class Reconnected { Yes, Unregistered, TimedOut };
    // A new object after lqhost went away, told the database and component again.
    Reconnected Reconnect(uint32_t& waitedMs);
    long SendDatabase();
    long SendComponent();

    logcommon::IKVGDataLog* log_ = nullptr;
    logcommon::IKVGDataLogKeyed* keyed_ = nullptr;
    DWORD thread_ = 0;
    uint64_t connection_;
    uint64_t number_ = 0;
    std::optional<std::string> database_;
    std::optional<std::pair<std::string, std::string>> component_;
    bool lost_ = false;
};

// Whether the result says the server went away (unreachable, or gone during the call).
bool IsServerGone(long result);

} // namespace pipeservice

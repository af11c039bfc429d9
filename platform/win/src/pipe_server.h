// The server side of named pipes: per pipe name, one listening socket in this process with a thread
// that greets each client and hands it to a free instance (or tells it the pipe is busy).
#pragma once
#include "pipe_end.h"

#include <memory>
#include <string>

namespace winrt::pipes {

// What the server tells a client first: one packet.
struct Greeting {
    char mark;      // 'Y': connected, 'B': busy, 'D': refused, 'F': free (an answer to a wait)
    uint8_t access; // PIPE_ACCESS_* of the server
    uint8_t type;   // PIPE_TYPE_*
    uint8_t reserved;
    uint32_t defaultTimeout;
};
static_assert(sizeof(Greeting) == 8);
// A client's first packet: 'C' to connect, 'W' to ask whether an instance is free; then what the
// client means to do (kWantRead, kWantWrite).
constexpr char kConnect = 'C', kAskFree = 'W';
constexpr char kWantRead = 1, kWantWrite = 2;

class Listener;

class PipeServer : public PipeEnd {
  public:
    // nullptr with the last error set.
    static std::shared_ptr<PipeServer> Create(const std::string& key, DWORD openMode, DWORD pipeMode,
                                              DWORD maxInstances, DWORD defaultTimeout);
    PipeServer(std::shared_ptr<Listener> listener, DWORD openMode, DWORD pipeMode);
    ~PipeServer() override;

    BOOL Connect(OVERLAPPED* overlapped);
    BOOL Disconnect();
    // Ends a pending overlapped connect with ERROR_OPERATION_ABORTED.
    void CancelConnect();
    void HandleClosed() override;

    // The listener's side: whether it takes a client now, and giving it one.
    bool Free() const;
    void TakeClient(int fd);

  private:
    DWORD NotConnectedError() const override;
    enum class State { Listening, Connected, Disconnected, Closed };

    std::shared_ptr<Listener> listener_;
    const bool overlapped_;
    mutable std::mutex stateLock_;
    std::condition_variable connected_;
    State state_ = State::Listening;
    OVERLAPPED* pendingConnect_ = nullptr;
};

} // namespace winrt::pipes

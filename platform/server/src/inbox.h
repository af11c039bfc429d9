// What the reader threads hand to the server's main loop: console commands and requests to stop.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace nserver {

struct ServerEvent {
    enum class Kind { Command, Stop };
    Kind kind = Kind::Command;
    std::string text;            // the command line (native), or why the server stops
    std::string replyQueue;      // remote console: the requester's queue; empty for standard input
    unsigned long requester = 0; // remote console: the requester's process id
};

class Inbox {
  public:
    void Post(ServerEvent event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        ready_.notify_one();
    }

    std::optional<ServerEvent> WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); }))
            return std::nullopt;
        ServerEvent event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ServerEvent> events_;
};

} // namespace nserver

// The server's inputs, each read on a thread of its own: standard input, the console-line queue of
// the tasks, the remote-console queue, and SIGTERM/SIGINT.  Commands and stop requests go to the
// main loop's inbox; console lines go straight to the console, so they keep their order of arrival.
#pragma once
#include "console.h"
#include "inbox.h"

#include "notesrt/mq.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nserver {

// Commands, one per line.  The end of the input only ends this reader: the server keeps running.
class StdinReader {
  public:
    explicit StdinReader(Inbox& inbox);
    void RequestStop() { thread_.request_stop(); }

  private:
    void Run(std::stop_token stop);
    Inbox& inbox_;
    std::jthread thread_;
};

// The tasks' console lines.  Stop() drains what is queued before it returns.
class ConsoleQueueReader {
  public:
    ConsoleQueueReader(MQHANDLE queue, Console& console);
    void RequestStop() { thread_.request_stop(); }
    void Stop();
    // Returns once every line queued before the call is written (or after the time-out): a remote
    // command's lines then follow what its requester wrote before it asked.
    void Flush(std::chrono::milliseconds timeout);

  private:
    void Run(std::stop_token stop);
    STATUS TakeOne(DWORD options, DWORD timeout);
    MQHANDLE queue_;
    Console& console_;
    std::mutex flushMutex_;
    std::condition_variable flushed_;
    DWORD flushRequested_ = 0;
    DWORD flushDone_ = 0;
    std::jthread thread_;
};

// Remote-console requests: well-formed ones become commands with their reply queue.
class CommandQueueReader {
  public:
    CommandQueueReader(MQHANDLE queue, Inbox& inbox);
    void RequestStop() { thread_.request_stop(); }

  private:
    void Run(std::stop_token stop);
    MQHANDLE queue_;
    Inbox& inbox_;
    std::jthread thread_;
};

// SIGTERM and SIGINT become an orderly stop.  Block both (BlockStopSignals) before any thread starts.
class SignalWatcher {
  public:
    explicit SignalWatcher(Inbox& inbox);
    void RequestStop() { thread_.request_stop(); }
    static void BlockStopSignals();

  private:
    void Run(std::stop_token stop);
    Inbox& inbox_;
    std::jthread thread_;
};

// Sends the reply to a remote-console request; a requester that has gone is no error.
void SendReply(const std::string& replyQueue, STATUS status, const std::string& nativeText);

} // namespace nserver

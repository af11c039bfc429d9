// The server's reader threads and the remote-console reply.
#include "readers.h"

#include "notesrt/init.h"
#include "notesrt/nstatus.h"
#include "notesrt/serverlink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace sl = notesrt::serverlink;

namespace nserver {

namespace {

// Bounds each wait in the reader loops, and so how long a stop request can go unnoticed there. The
// same time is the pause after an unexpected queue error.
constexpr int kPollMs = 200;
constexpr DWORD kFlushMagic = 0x4C46534E; // "NSFL"

// The server's own mark on its console-line queue: everything before it has been written.
#pragma pack(push, 1)
struct FlushMark {
    DWORD magic;
    DWORD ticket;
};
#pragma pack(pop)
// The mark must be no shorter than ConsoleLineHeader: TakeOne drops shorter messages before it
// looks at the magic number.
static_assert(sizeof(FlushMark) == 8);

// The runtime's per-thread set-up for a reader thread.
class ThreadSession {
  public:
    ThreadSession() { NotesInitThread(); }
    ~ThreadSession() { NotesTermThread(); }
    ThreadSession(const ThreadSession&) = delete;
    ThreadSession& operator=(const ThreadSession&) = delete;
};

// Used both for blocking and for waiting, so that the two sets can't drift apart.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

// The thread starts inside the initialiser list and uses the other members at once. They must stay
// declared before thread_, which also makes the destructor join the thread before they go.
StdinReader::StdinReader(Inbox& inbox) : inbox_(inbox), thread_([this](std::stop_token s) { Run(s); }) {}

void StdinReader::Run(std::stop_token stop) {
    std::string pending;
    char buf[4096];
    while (!stop.stop_requested()) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&fd, 1, kPollMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // POLLNVAL means that standard input is not an open descriptor. poll would then return at
        // once every time, so the reader ends instead of spinning.
        if (ready < 0 || (fd.revents & POLLNVAL) != 0)
            return;
        if (ready == 0)
            continue;
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // end of input
        pending.append(buf, static_cast<size_t>(n));
        size_t newline;
        // One read can hold several lines or part of one; the unfinished rest stays in pending.
        // Reading "load ro" and then "uter\nqu" posts "load router" and keeps "qu".
        while ((newline = pending.find('\n')) != std::string::npos) {
            inbox_.Post({ServerEvent::Kind::Command, pending.substr(0, newline), {}, 0});
            pending.erase(0, newline + 1);
        }
    }
    // A last line without a newline still counts as a command at the end of input, but not when
    // the loop ended because of a stop request.
    if (!pending.empty() && !stop.stop_requested())
        inbox_.Post({ServerEvent::Kind::Command, pending, {}, 0});
}

ConsoleQueueReader::ConsoleQueueReader(MQHANDLE queue, Console& console)
    : queue_(queue), console_(console), thread_([this](std::stop_token s) { Run(s); }) {}

// The thread is joined before the drain, so that two threads never take lines at the same time and
// mix up their order. The drain doesn't wait, and it ends at the first status other than NOERROR.
void ConsoleQueueReader::Stop() {
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
    while (TakeOne(0, 0) == NOERROR) {
    }
}

// Puts a numbered mark into the queue behind the lines already there and waits until the reader
// thread has come to it. The reader must therefore be running, or the call lasts for the whole
// time-out.
void ConsoleQueueReader::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(flushMutex_);
    FlushMark mark{kFlushMagic, ++flushRequested_};
    if (MQPut(queue_, 0, reinterpret_cast<const char*>(&mark), sizeof mark, 0) != NOERROR)
        return;
    // The wait releases flushMutex_, which TakeOne needs to record the ticket. As the mutex is
    // held from before the put, the mark can't be recorded unseen before the wait starts. The test
    // is >= because a later ticket also proves that this one has passed.
    flushed_.wait_for(lock, timeout, [&] { return flushDone_ >= mark.ticket; });
}

void ConsoleQueueReader::Run(std::stop_token stop) {
    ThreadSession session;
    while (!stop.stop_requested()) {
        STATUS status = TakeOne(MQ_WAIT_FOR_MSG, kPollMs);
        if (status != NOERROR && ERR(status) != ERR_MQ_TIMEOUT && ERR(status) != ERR_MQ_EMPTY)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs)); // not a wait: don't spin
    }
}

// Handles one message, for the reader thread and for the drain in Stop. NOERROR means that a
// message was taken, even if it was dropped, so a malformed one doesn't end the drain early.
STATUS ConsoleQueueReader::TakeOne(DWORD options, DWORD timeout) {
    std::vector<char> buf(MQ_MAX_MSGSIZE);
    WORD length = 0;
    STATUS status = MQGet(queue_, buf.data(), static_cast<WORD>(buf.size()), options, timeout, &length);
    if (status != NOERROR)
        return status;
    sl::ConsoleLineHeader header{};
    if (length < sizeof header)
        return NOERROR;
    std::memcpy(&header, buf.data(), sizeof header);
    if (header.magic == kFlushMagic && length == sizeof(FlushMark)) {
        FlushMark mark{};
        std::memcpy(&mark, buf.data(), sizeof mark);
        {
            std::lock_guard lock(flushMutex_);
            // The maximum keeps flushDone_ from going backwards, whatever ticket a mark carries.
            flushDone_ = std::max(flushDone_, mark.ticket);
        }
        flushed_.notify_all();
        return NOERROR;
    }
    if (header.magic != sl::kConsoleLineMagic)
        return NOERROR; // not a console line: dropped
    console_.Line(sl::LmbcsToNative(std::string_view(buf.data() + sizeof header, length - sizeof header)));
    return NOERROR;
}

CommandQueueReader::CommandQueueReader(MQHANDLE queue, Inbox& inbox)
    : queue_(queue), inbox_(inbox), thread_([this](std::stop_token s) { Run(s); }) {}

void CommandQueueReader::Run(std::stop_token stop) {
    ThreadSession session;
    std::vector<char> buf(MQ_MAX_MSGSIZE);
    while (!stop.stop_requested()) {
        WORD length = 0;
        STATUS status =
            MQGet(queue_, buf.data(), static_cast<WORD>(buf.size()), MQ_WAIT_FOR_MSG, kPollMs, &length);
        if (status != NOERROR) {
            if (ERR(status) != ERR_MQ_TIMEOUT && ERR(status) != ERR_MQ_EMPTY)
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        sl::CommandHeader header{};
        if (length < sizeof header)
            continue;
        std::memcpy(&header, buf.data(), sizeof header);
        // The name comes from another process and may fill its field without a null. This search
        // must succeed before strncmp and the string conversion below may treat the field as a C
        // string.
        const char* end =
            static_cast<const char*>(std::memchr(header.replyQueue, '\0', sizeof header.replyQueue));
        // Replies go only to requesters' own queues, never to a task's queue or any other.
        if (header.magic != sl::kCommandMagic || end == nullptr ||
            std::strncmp(header.replyQueue, sl::kReplyQueuePrefix, std::strlen(sl::kReplyQueuePrefix)) != 0)
            continue;
        // A message of just the header gives an empty command. It is posted all the same, since
        // its requester is waiting for a reply.
        std::string command =
            sl::LmbcsToNative(std::string_view(buf.data() + sizeof header, length - sizeof header));
        inbox_.Post({ServerEvent::Kind::Command, command, header.replyQueue, header.processId});
    }
}

SignalWatcher::SignalWatcher(Inbox& inbox) : inbox_(inbox), thread_([this](std::stop_token s) { Run(s); }) {}

void SignalWatcher::BlockStopSignals() {
    sigset_t set = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// sigtimedwait takes the signals from the pending set, which works only while they are blocked in
// every thread. Otherwise a signal could have its default effect and end the process.
void SignalWatcher::Run(std::stop_token stop) {
    sigset_t set = StopSignals();
    // 200 ms are 200,000,000 ns, within the limit of one second for the nanosecond field.
    timespec wait{0, kPollMs * 1000000L};
    while (!stop.stop_requested()) {
        // On a time-out the result is -1, which matches neither signal, and the loop goes back to
        // its stop check.
        int signal = ::sigtimedwait(&set, nullptr, &wait);
        if (signal == SIGTERM || signal == SIGINT)
            inbox_.Post({ServerEvent::Kind::Stop, signal == SIGTERM ? "SIGTERM" : "SIGINT", {}, 0});
    }
}

void SendReply(const std::string& replyQueue, STATUS status, const std::string& nativeText) {
    MQHANDLE queue = NULLHANDLE;
    if (MQOpen(replyQueue.c_str(), 0, &queue) != NOERROR)
        return;
    sl::ReplyHeader header{sl::kReplyMagic, status, 0};
    std::string text = sl::NativeToLmbcs(nativeText);
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    message.append(text, 0, sl::LmbcsPrefixLength(text, sl::kMaxReplyText));
    MQPut(queue, 0, message.data(), static_cast<WORD>(message.size()), 0);
    MQClose(queue, 0);
}

} // namespace nserver

// Add-in task services: console lines (to the running server, else written directly), the idle and
// termination checks, and the remote console that runs a command on the local server.
#include "notesrt/addin.h"

#include "notesrt/mq.h"
#include "notesrt/names.h"
#include "notesrt/nstatus.h"
#include "notesrt/osenv.h"
#include "notesrt/osmem.h"
#include "notesrt/serverlink.h"
#include "mq_queue.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sl = notesrt::serverlink;

namespace {

constexpr auto kRemoteConsoleWait = std::chrono::seconds(30);
constexpr DWORD kReplyPollMs = 250;
constexpr auto kQuotaRetryFor = std::chrono::seconds(2);

// Closes a queue handle on every way out.
class QueueHandle {
  public:
    QueueHandle() = default;
    QueueHandle(const QueueHandle&) = delete;
    QueueHandle& operator=(const QueueHandle&) = delete;
    ~QueueHandle() {
        if (handle_ != NULLHANDLE)
            MQClose(handle_, 0);
    }
    STATUS Open(const char* name, DWORD options = 0) { return MQOpen(name, options, &handle_); }
    MQHANDLE get() const { return handle_; }

  private:
    MQHANDLE handle_ = NULLHANDLE;
};

std::string FormatV(const char* format, va_list args) {
    if (format == nullptr)
        return {};
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string StatusText(STATUS status) {
    char buf[256];
    WORD n = OSLoadString(NULLHANDLE, ERR(status), buf, sizeof buf);
    return std::string(buf, std::min<size_t>(n, std::strlen(buf)));
}

bool SendToServer(const std::string& lmbcs) {
    if (!sl::IsServerRunning())
        return false;
    QueueHandle queue;
    if (queue.Open(sl::kConsoleQueue) != NOERROR)
        return false;
    std::string message(sizeof(sl::ConsoleLineHeader), '\0');
    sl::ConsoleLineHeader header{sl::kConsoleLineMagic, static_cast<DWORD>(::getpid())};
    std::memcpy(message.data(), &header, sizeof header);
    message.append(lmbcs, 0, sl::LmbcsPrefixLength(lmbcs, sl::kMaxConsoleText));

    // A full queue is a burst the server has not caught up with yet; give it a moment.
    auto until = std::chrono::steady_clock::now() + kQuotaRetryFor;
    for (;;) {
        STATUS status = MQPut(queue.get(), 0, message.data(), static_cast<WORD>(message.size()), 0);
        if (status == NOERROR)
            return true;
        if (ERR(status) != ERR_MQ_EXCEEDED_QUOTA || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void LogLine(bool errorForm, const char* format, STATUS status, va_list args) {
    std::string text = FormatV(format, args);
    if (status != NOERROR || errorForm) {
        std::string statusText = StatusText(status);
        if (!statusText.empty())
            text += ": " + statusText;
    }
    if (!SendToServer(text))
        sl::WriteConsoleLines(sl::LmbcsToNative(text)); // nothing is lost when no server takes it
}

std::string Canonical(const char* name) {
    char buf[MAXUSERNAME + 1] = {};
    WORD length = 0;
    if (DNCanonicalize(0, nullptr, name, buf, sizeof buf, &length) != NOERROR)
        return name;
    return std::string(buf, std::min<size_t>(length, std::strlen(buf)));
}

// NULL, empty, or the instance's own server name in canonical or abbreviated form, in any case.
bool IsLocalServer(const char* serverName) {
    if (serverName == nullptr || *serverName == '\0')
        return true;
    char own[MAXUSERNAME + 1] = {};
    if (!OSGetEnvironmentString("ServerName", own, sizeof own) || own[0] == '\0')
        return false;
    return ::strcasecmp(Canonical(serverName).c_str(), Canonical(own).c_str()) == 0;
}

// A queue name no other requester uses: the process id and a count.  Opened (not created) so that it
// goes when the requester closes it.
STATUS OpenReplyQueue(QueueHandle* queue, std::string* retName) {
    static std::atomic<unsigned> counter{0};
    *retName = std::string(sl::kReplyQueuePrefix) + std::to_string(::getpid()) + "$" +
               std::to_string(counter.fetch_add(1));
    return queue->Open(retName->c_str(), MQ_OPEN_CREATE);
}

STATUS SendRequest(const std::string& replyQueue, const char* command) {
    size_t length = std::strlen(command);
    if (length > sl::kMaxCommandText)
        return ERR_BAD_PARAM;
    QueueHandle queue;
    if (queue.Open(sl::kCommandQueue) != NOERROR)
        return ERR_NO_SERVER;
    sl::CommandHeader header{};
    header.magic = sl::kCommandMagic;
    header.processId = static_cast<DWORD>(::getpid());
    std::memcpy(header.replyQueue, replyQueue.c_str(), replyQueue.size() + 1);
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    message.append(command, length);
    STATUS status = MQPut(queue.get(), 0, message.data(), static_cast<WORD>(message.size()), 0);
    return status == NOERROR ? NOERROR : ERR_NO_SERVER;
}

STATUS AwaitReply(MQHANDLE replyQueue, std::string* retText) {
    std::vector<char> buf(MQ_MAX_MSGSIZE);
    auto until = std::chrono::steady_clock::now() + kRemoteConsoleWait;
    while (std::chrono::steady_clock::now() < until) {
        WORD length = 0;
        STATUS status = MQGet(replyQueue, buf.data(), static_cast<WORD>(buf.size()), MQ_WAIT_FOR_MSG,
                              kReplyPollMs, &length);
        if (ERR(status) == ERR_MQ_TIMEOUT || ERR(status) == ERR_MQ_EMPTY) {
            if (!sl::IsServerRunning())
                return ERR_NO_SERVER; // it ended before answering
            continue;
        }
        if (status != NOERROR)
            return status;
        sl::ReplyHeader header{};
        if (length < sizeof header)
            continue;
        std::memcpy(&header, buf.data(), sizeof header);
        if (header.magic != sl::kReplyMagic)
            continue; // not a reply: nobody else should write here
        if (header.status != NOERROR)
            return header.status;
        retText->assign(buf.data() + sizeof header, length - sizeof header);
        return NOERROR;
    }
    return ERR_NO_SERVER;
}

} // namespace

void AddInLogMessageText(const char* format, DWORD status, ...) {
    va_list args;
    va_start(args, status);
    LogLine(false, format, static_cast<STATUS>(status), args);
    va_end(args);
}

void AddInLogErrorText(const char* format, DWORD status, ...) {
    va_list args;
    va_start(args, status);
    LogLine(true, format, static_cast<STATUS>(status), args);
    va_end(args);
}

// Yields for a few milliseconds, so that loops that call it every turn stay idle; back at once
// when a queue of the process holds a message or the task must end.
BOOL AddInIdle(void) {
    constexpr int kSlices = 4;
    constexpr auto kSlice = std::chrono::microseconds(500);
    for (int i = 0; i < kSlices; ++i) {
        if (sl::IsShutdownRequested())
            return TRUE;
        if (notesrt::mq::AnyOpenQueueHasMessages())
            break;
        std::this_thread::sleep_for(kSlice);
    }
    return sl::IsShutdownRequested() ? TRUE : FALSE;
}

// The check alone, without the yield of AddInIdle: tasks ask it once per record of a batch.
BOOL AddInShouldTerminate(void) {
    return sl::IsShutdownRequested() ? TRUE : FALSE;
}

STATUS NSPingServer(const char* serverName, DWORD* retIndex, DHANDLE* retList) {
    if (retIndex != nullptr)
        *retIndex = 0;
    if (retList != nullptr)
        *retList = NULLHANDLE;
    if (sl::RuntimeDirectory().empty())
        return ERR_NOINIT;
    if (!IsLocalServer(serverName))
        return ERR_SERVER_NOT_LOCAL;
    if (!sl::IsServerRunning())
        return ERR_NO_SERVER;
    // A server takes requests once its command queue is there.
    QueueHandle queue;
    return queue.Open(sl::kCommandQueue) == NOERROR ? NOERROR : ERR_NO_SERVER;
}

STATUS NSFRemoteConsole(const char* serverName, const char* command, MEMHANDLE* retResponse) {
    if (retResponse != nullptr)
        *retResponse = NULLHANDLE;
    if (command == nullptr)
        return ERR_BAD_PARAM;
    if (sl::RuntimeDirectory().empty())
        return ERR_NOINIT;
    if (!IsLocalServer(serverName))
        return ERR_SERVER_NOT_LOCAL;
    if (!sl::IsServerRunning())
        return ERR_NO_SERVER;

    std::string replyName;
    QueueHandle reply;
    STATUS status = OpenReplyQueue(&reply, &replyName);
    if (status != NOERROR)
        return status;
    if ((status = SendRequest(replyName, command)) != NOERROR)
        return status;
    std::string text;
    if ((status = AwaitReply(reply.get(), &text)) != NOERROR)
        return status;
    if (retResponse == nullptr)
        return NOERROR;

    MEMHANDLE block = NULLHANDLE;
    if ((status = OSMemAlloc(0, static_cast<DWORD>(text.size() + 1), &block)) != NOERROR)
        return status;
    char* p = OSLock(char, block);
    if (p == nullptr) {
        OSMemFree(block);
        return ERR_MEMORY;
    }
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    OSUnlock(block);
    *retResponse = block;
    return NOERROR;
}

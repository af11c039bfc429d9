// The notification pipe: created by the first instance, written by later ones.
#include "alerting/virpopup/pipe_listener.h"

#include "winrt/fileapi.h"
#include "winrt/namedpipeapi.h"
#include "winrt/synchapi.h"

namespace virpopup {
namespace {

LPCWSTR W(const char16_t* text) {
    return reinterpret_cast<LPCWSTR>(text);
}

// Opens the event but does not create it: without a waiter there is nothing to signal.
void SignalWaiter() {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, W(u"VIRPOPUP_EVENT"));
    if (event) {
        SetEvent(event);
        CloseHandle(event);
    }
}

} // namespace

HANDLE CreateNotificationPipe() {
    return CreateNamedPipeW(W(kPipeName), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 255, 0,
                            static_cast<DWORD>(kMaxMessageBytes), 250, nullptr);
}

bool SendNotification(const Notification& notification) {
    std::vector<uint8_t> message;
    bool sent = false;
    if (EncodeMessage(notification, &message)) {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        // Only a busy pipe earns the second attempt, and only if the wait reports a free instance
        // within 250 ms. Another client may still take that instance first, so the second open can
        // fail as well.
        for (int attempt = 0; attempt < 2 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
            pipe = CreateFileW(W(kPipeName), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE &&
                (GetLastError() != ERROR_PIPE_BUSY || attempt == 1 || !WaitNamedPipeW(W(kPipeName), 250)))
                break;
        }
        if (pipe != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            sent = WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) &&
                   written == message.size();
            CloseHandle(pipe);
        }
    }
    SignalWaiter();
    return sent;
}

// The thread starts inside the initialiser list, so thread_ must stay the last member: Run() uses
// the other three at once. The stop event is manual-reset, so it stays set for every later check.
PipeListener::PipeListener(HANDLE pipe, std::function<void(Notification)> onNotification)
    : pipe_(pipe), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      onNotification_(std::move(onNotification)), thread_([this] { Run(); }) {}

// The thread waits on both handles, so they are closed only after the join.
PipeListener::~PipeListener() {
    SetEvent(stop_);
    thread_.join();
    CloseHandle(stop_);
    CloseHandle(pipe_);
}

// Takes the result of an overlapped call just made, since GetLastError() must still be that
// call's. ERROR_PIPE_CONNECTED counts as success: the client arrived before ConnectNamedPipe was
// called. stop_ comes first in the array, so it wins when both events are set.
bool PipeListener::Await(OVERLAPPED& op, BOOL started, DWORD* transferred) {
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return GetLastError() == ERROR_PIPE_CONNECTED;
    HANDLE handles[] = {stop_, op.hEvent};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
        return false;
    return GetOverlappedResult(pipe_, &op, transferred, FALSE) != FALSE;
}

void PipeListener::Run() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<uint8_t> message(kMaxMessageBytes);
    while (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
        OVERLAPPED op{};
        op.hEvent = event;
        DWORD transferred = 0;
        if (!Await(op, ConnectNamedPipe(pipe_, &op), &transferred)) {
            if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0)
                break;
            DisconnectNamedPipe(pipe_);
            continue;
        }
        size_t size = 0;
        // A byte pipe has no message boundaries, so pieces are collected until the client closes
        // its end, which makes the read fail, or until the buffer is full.
        while (size < message.size()) {
            OVERLAPPED read{};
            read.hEvent = event;
            DWORD got = 0;
            BOOL done = ReadFile(pipe_, message.data() + size, static_cast<DWORD>(message.size() - size),
                                 &got, &read);
            // A read that completed at once has already filled got; only an unfinished or failed
            // one goes through Await().
            if (!done && !Await(read, FALSE, &got))
                break;
            if (got == 0)
                break;
            size += got;
        }
        // The instance must be disconnected before ConnectNamedPipe can take the next client. The
        // bytes are already in the buffer, and a client that wrote none yields no notification.
        DisconnectNamedPipe(pipe_);
        if (size > 0)
            onNotification_(DecodeMessage(message.data(), size));
    }
    CloseHandle(event);
}

} // namespace virpopup

// The first instance's end of the notification pipe: a thread that takes one message per client
// and hands each notification on; it never touches a window.
#pragma once
#include <functional>
#include <thread>
#include "alerting/virpopup/notification.h"
#include "winrt/kernel.h"
#include "winrt/namedpipeapi.h"

namespace virpopup {

inline constexpr const char16_t* kPipeName = u"\\\\.\\pipe\\VIRPOPUP";

// The pipe as the first instance creates it; INVALID_HANDLE_VALUE when it cannot.
HANDLE CreateNotificationPipe();

// What a later instance does: sends the notification (two attempts, 250 ms apart when busy); false
// when it was not delivered.  Sets the event "VIRPOPUP_EVENT" when one exists, either way.
bool SendNotification(const Notification& notification);

class PipeListener {
  public:
    // onNotification runs on the listener's thread.
    PipeListener(HANDLE pipe, std::function<void(Notification)> onNotification);
    ~PipeListener(); // stops the thread and closes the pipe
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

  private:
    void Run();
    // Waits for the operation or the stop event; false when stopped or failed.
    bool Await(OVERLAPPED& op, BOOL started, DWORD* transferred);

    HANDLE pipe_;
    HANDLE stop_;
    std::function<void(Notification)> onNotification_;
    std::thread thread_;
};

} // namespace virpopup

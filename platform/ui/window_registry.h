// The top-level windows of every process of a root, so that a program can find another's window
// by class and title, follow its owned windows and send it private messages (bring to front, ...).
// Each window is a small file under <root>/ui-windows; a process's messages come through a datagram
// socket named after the root and its process id.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace talvexui {

struct WindowRecord {
    std::string id; // "<pid>.<serial>", given by Register
    long pid = 0;
    std::string className, title;
    std::string owner; // the owning window's id, empty for none
    bool visible = true;
};

struct WindowMessage {
    std::string windowId;
    unsigned message = 0;
    long param = 0;
    unsigned long long wParam = 0;
    std::string replyTo; // set by Send: the sender waits for Reply
};

// A private message that asks a window's process to bring that window to the foreground.
constexpr unsigned kBringToFront = 0x8001;

namespace windows {

// Registers a window of this process; its id.
std::string Register(const WindowRecord& record);
// Rewrites a registered window's class, title, owner and visibility; false when it is not there.
bool Update(const WindowRecord& record);
void Unregister(const std::string& id);

// The windows of the processes that still run, in registration order; entries of ended processes
// are removed.
std::vector<WindowRecord> List();
// The first window with this class and title.
std::optional<WindowRecord> Find(const std::string& className, const std::string& title);
// The deepest visible window owned by `top` through every level of owned windows (the latest one
// among equals); `top` when it owns no visible window.
WindowRecord DeepestOwned(const std::vector<WindowRecord>& all, const WindowRecord& top);

// Sends the message to the window's process; false when that process takes no messages.
bool Post(const WindowRecord& to, unsigned message, long param = 0);
// Sends the message and waits up to `waitMs` for the answer that the window's process gives with
// Reply; false when the process takes no messages or gives no answer in time.
bool Send(const WindowRecord& to, unsigned message, unsigned long long wParam, long lParam, long* result,
          int waitMs = 5000);
// Answers a message that came through Send; nothing for a posted one.
void Reply(const WindowMessage& message, long result);

// This process's messages: a descriptor to watch (a QSocketNotifier) and the messages that came.
class Inbox {
  public:
    Inbox();
    ~Inbox();
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;
    int Descriptor() const { return m_socket; }
    // The next message that came, without waiting.
    std::optional<WindowMessage> Read();

  private:
    int m_socket = -1;
};

} // namespace windows
} // namespace talvexui

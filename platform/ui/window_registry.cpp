/*
 * Shares windows between processes as small text files, one per window, and carries messages
 * between them over abstract datagram sockets. A record is written by Register or Update and read
 * back by List, which also clears away what ended processes left behind. Post and Send work out
 * the receiver's address from its process id alone, so the receiver must hold an Inbox bound to
 * that same address. Send adds a return address of its own, which Inbox::Read hands on in the
 * message for Reply to use.
 */
#include "ui/window_registry.h"
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "winrt/kernel.h"

namespace talvexui::windows {
namespace {

namespace fs = std::filesystem;

fs::path Directory() {
    const char* root = WinRtGetRoot();
    return fs::path(root != nullptr && *root != '\0' ? root : "/tmp") / "ui-windows";
}

// Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but belongs
// to another user. Zero and negative ids are refused because kill takes them as process groups.
bool Alive(long pid) {
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// An abstract socket name: roots can be longer than a socket path may be.
sockaddr_un Address(long pid, socklen_t& length) {
    // The first byte of sun_path stays zero, which makes the name abstract: no file is created and
    // the name goes away with its socket. The hash of the directory keeps different roots apart.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::ostringstream name;
    name << "talvex-ui-" << std::hex << std::hash<std::string>()(Directory().string()) << "-" << std::dec
         << pid;
    std::string text = name.str();
    std::memcpy(address.sun_path + 1, text.data(), std::min(text.size(), sizeof address.sun_path - 2));
    // Every byte within the length is part of an abstract name, so it must end exactly after the
    // text; counting the zeros behind it would give another address.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    return address;
}

// One line each: a line break in a title would shift the fields.
std::string Line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

bool Write(const WindowRecord& r) {
    std::error_code ec;
    fs::create_directories(Directory(), ec);
    // Written under a dotted name, which List skips, and then renamed over the real one, so a
    // reader finds the old record or the new one but no half-written file.
    fs::path file = Directory() / r.id, temp = Directory() / ("." + r.id);
    {
        std::ofstream out(temp, std::ios::trunc);
        out << Line(r.className) << "\n"
            << Line(r.title) << "\n"
            << Line(r.owner) << "\n"
            << (r.visible ? 1 : 0) << "\n";
        if (!out)
            return false;
    }
    fs::rename(temp, file, ec);
    return !ec;
}

std::optional<WindowRecord> Read(const fs::path& file) {
    std::ifstream in(file);
    WindowRecord r;
    std::string visible;
    if (!std::getline(in, r.className) || !std::getline(in, r.title) || !std::getline(in, r.owner) ||
        !std::getline(in, visible))
        return std::nullopt;
    r.id = file.filename().string();
    r.pid = std::strtol(r.id.c_str(), nullptr, 10);
    r.visible = visible == "1";
    return r;
}

// Compared as a number, so that "7.10" comes after "7.9".
long Serial(const std::string& id) {
    size_t dot = id.find('.');
    return dot == std::string::npos ? 0 : std::strtol(id.c_str() + dot + 1, nullptr, 10);
}

} // namespace

std::string Register(const WindowRecord& record) {
    static std::atomic<long> serial{0};
    WindowRecord r = record;
    r.pid = getpid();
    // The increment comes first, so serials start at 1; WindowHandleOf takes a serial of 0 as no
    // window.
    r.id = std::to_string(r.pid) + "." + std::to_string(++serial);
    Write(r);
    return r.id;
}

bool Update(const WindowRecord& record) {
    std::error_code ec;
    return fs::exists(Directory() / record.id, ec) && Write(record);
}

void Unregister(const std::string& id) {
    std::error_code ec;
    fs::remove(Directory() / id, ec);
}

std::vector<WindowRecord> List() {
    std::vector<WindowRecord> all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Directory(), ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::optional<WindowRecord> r = Read(entry.path());
        if (!r)
            continue;
        // A process that was killed never reached Unregister, so its files are removed here by
        // whoever lists next.
        if (!Alive(r->pid)) {
            fs::remove(entry.path(), ec);
            continue;
        }
        all.push_back(*r);
    }
    // Directory order is arbitrary. Sorting gives 7.9, 7.10, 12.1: the order of registration
    // within a process, and process id between processes.
    std::sort(all.begin(), all.end(), [](const WindowRecord& a, const WindowRecord& b) {
        return a.pid != b.pid ? a.pid < b.pid : Serial(a.id) < Serial(b.id);
    });
    return all;
}

std::optional<WindowRecord> Find(const std::string& className, const std::string& title) {
    for (const WindowRecord& r : List())
        if (r.className == className && r.title == title)
            return r;
    return std::nullopt;
}

// Walks the owned windows with an explicit stack. If 7.1 owns 7.2 and 7.3, both at depth 1, the
// higher serial 7.3 wins; if 7.2 also owns 7.4, that one wins at depth 2.
WindowRecord DeepestOwned(const std::vector<WindowRecord>& all, const WindowRecord& top) {
    WindowRecord best = top;
    size_t bestDepth = 0;
    std::vector<std::pair<WindowRecord, size_t>> open{{top, 0}};
    while (!open.empty()) {
        // A copy, since the pop and the later pushes would leave a reference into the vector
        // dangling.
        auto [window, depth] = open.back();
        open.pop_back();
        // A hidden window ends its branch, even when it owns visible ones. Owner ids come from
        // files and could form a ring, so the depth limit makes sure the walk ends.
        for (const WindowRecord& r : all)
            if (r.owner == window.id && r.visible && r.id != top.id && depth < all.size()) {
                if (depth + 1 > bestDepth || (depth + 1 == bestDepth && Serial(r.id) > Serial(best.id))) {
                    best = r;
                    bestDepth = depth + 1;
                }
                open.push_back({r, depth + 1});
            }
    }
    return best;
}

namespace {

bool SendText(int s, const sockaddr_un& address, socklen_t length, const std::string& text) {
    return sendto(s, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address), length) ==
           static_cast<ssize_t>(text.size());
}

} // namespace

// Sends three lines only; without a return address Reply does nothing. True means the datagram was
// queued, not that the window has acted on it.
bool Post(const WindowRecord& to, unsigned message, long param) {
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    socklen_t length = 0;
    sockaddr_un address = Address(to.pid, length);
    bool sent =
        SendText(s, address, length, to.id + "\n" + std::to_string(message) + "\n" + std::to_string(param));
    close(s);
    return sent;
}

bool Send(const WindowRecord& to, unsigned message, unsigned long long wParam, long lParam, long* result,
          int waitMs) {
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    // An address of the kernel's choosing (abstract, five hex digits) for the answer.
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    socklen_t ownLength = sizeof own;
    // Binding with nothing but the family makes Linux pick a free abstract name, and getsockname
    // then tells which; an unbound socket could not be answered.
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&own), sizeof(sa_family_t)) == 0 &&
              getsockname(s, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0 &&
              ownLength > offsetof(sockaddr_un, sun_path) + 1;
    std::string replyTo =
        ok ? std::string(own.sun_path + 1, ownLength - offsetof(sockaddr_un, sun_path) - 1) : "";
    socklen_t length = 0;
    sockaddr_un address = Address(to.pid, length);
    // The first three lines match those of Post, so Inbox::Read parses both forms alike.
    ok = ok && SendText(s, address, length,
                        to.id + "\n" + std::to_string(message) + "\n" + std::to_string(lParam) + "\n" +
                            std::to_string(wParam) + "\n" + replyTo);
    pollfd wait{s, POLLIN, 0};
    char buffer[64];
    // recv runs only after poll reports data, because this socket blocks; a time-out or an error
    // leaves -1.
    ssize_t n = ok && poll(&wait, 1, waitMs) == 1 ? recv(s, buffer, sizeof buffer - 1, 0) : -1;
    close(s);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    if (result != nullptr)
        *result = std::strtol(buffer, nullptr, 10);
    return true;
}

void Reply(const WindowMessage& message, long result) {
    if (message.replyTo.empty())
        return;
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t n = std::min(message.replyTo.size(), sizeof address.sun_path - 2);
    std::memcpy(address.sun_path + 1, message.replyTo.data(), n);
    SendText(s, address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n),
             std::to_string(result));
    close(s);
}

Inbox::Inbox() {
    m_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t length = 0;
    sockaddr_un address = Address(getpid(), length);
    // Fails when the address is already taken, for instance by another Inbox of this process; the
    // object then stays usable but reads nothing.
    if (m_socket >= 0 && bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(m_socket);
        m_socket = -1;
    }
}

Inbox::~Inbox() {
    if (m_socket >= 0)
        close(m_socket);
}

std::optional<WindowMessage> Inbox::Read() {
    if (m_socket < 0)
        return std::nullopt;
    char buffer[512];
    ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
    if (n <= 0)
        return std::nullopt;
    std::istringstream in(std::string(buffer, static_cast<size_t>(n)));
    WindowMessage m;
    std::string message, param;
    if (!std::getline(in, m.windowId) || !std::getline(in, message) || !std::getline(in, param))
        return std::nullopt;
    m.message = static_cast<unsigned>(std::strtoul(message.c_str(), nullptr, 10));
    m.param = std::strtol(param.c_str(), nullptr, 10);
    std::string wParam;
    if (std::getline(in, wParam) && std::getline(in, m.replyTo))
        m.wParam = std::strtoull(wParam.c_str(), nullptr, 10);
    return m;
}

} // namespace talvexui::windows

// Debugger output, message boxes and shell notifications: with nobody to show them to, texts go to
// <root>/debug.log.
#include "root.h"
#include "winrt/winuser.h"

#include "file_text.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// One write per text with O_APPEND, so lines of several processes never interleave.
void AppendToLog(std::string text) {
    if (text.empty() || text.back() != '\n')
        text.push_back('\n');
    std::string root = winrt::Root();
    if (root.empty())
        return;
    int fd = ::open((root + "/debug.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t written = ::write(fd, text.data(), text.size());
    (void)written; // nothing to report a failed debug line to
    ::close(fd);
}

int ShowBox(const std::string& text, const std::string& caption) {
    std::string line = caption.empty() ? text : caption + ": " + text;
    AppendToLog(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return IDOK;
}

} // namespace

void OutputDebugStringA(LPCSTR text) {
    if (text)
        AppendToLog(text);
}

void OutputDebugStringW(LPCWSTR text) {
    if (text)
        AppendToLog(winrt::text::ToUtf8(text));
}

namespace {
WinRtMessageBoxHandler boxHandler = nullptr;
}

void WinRtSetMessageBoxHandler(WinRtMessageBoxHandler handler) {
    boxHandler = handler;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (boxHandler)
        return boxHandler(owner, text ? text : "", caption ? caption : "", type);
    return ShowBox(text ? text : "", caption ? caption : "");
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    if (boxHandler)
        return boxHandler(owner, winrt::text::ToUtf8(text).c_str(), winrt::text::ToUtf8(caption).c_str(),
                          type);
    return ShowBox(winrt::text::ToUtf8(text), winrt::text::ToUtf8(caption));
}

void SHChangeNotify(LONG, UINT, LPCVOID, LPCVOID) {}

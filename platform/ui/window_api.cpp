/*
 * Puts Windows-style window calls on top of the window registry. A handle is no pointer but the
 * two numbers of a registry id packed into 64 bits, so each lookup turns it back into an id and
 * searches a fresh list. A message to a window of this process goes straight to its procedure; one
 * for another process goes out as a datagram and waits for the reply.
 */
#include "ui/window_api.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "plutf/utf.h"
#include "ui/window_registry.h"
#include "ui/window_tracker.h"

namespace talvexui {

// "1234.5" becomes 1234 << 32 | 5, that is 0x4D200000005. A half that is zero or wider than 32
// bits gives null, so the two numbers never overlap and zero stays free to mean no window.
HWND WindowHandleOf(const std::string& id) {
    char* end = nullptr;
    unsigned long long pid = std::strtoull(id.c_str(), &end, 10);
    if (end == nullptr || *end != '.')
        return nullptr;
    unsigned long long serial = std::strtoull(end + 1, nullptr, 10);
    if (pid == 0 || pid > 0xFFFFFFFFull || serial == 0 || serial > 0xFFFFFFFFull)
        return nullptr;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(pid << 32 | serial));
}

std::string WindowIdOf(HWND window) {
    auto value = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window));
    if ((value >> 32) == 0 || (value & 0xFFFFFFFFull) == 0)
        return {};
    return std::to_string(value >> 32) + "." + std::to_string(value & 0xFFFFFFFFull);
}

} // namespace talvexui

namespace {

std::optional<talvexui::WindowRecord> Record(HWND window) {
    std::string id = talvexui::WindowIdOf(window);
    if (!id.empty())
        for (const talvexui::WindowRecord& r : talvexui::windows::List())
            if (r.id == id)
                return r;
    // Reached both for a handle with a zero half and for a well-formed one whose window is gone.
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return std::nullopt;
}

int CopyText(const std::string& text, LPWSTR buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return 0;
    std::u16string wide = plutf::Utf16FromUtf8(text);
    // One place is kept for the terminator: size 4 takes at most 3 UTF-16 units, size 1 just the
    // terminator.
    size_t n = std::min(wide.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, wide.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return static_cast<int>(n);
}

} // namespace

BOOL EnumWindows(WNDENUMPROC procedure, LPARAM param) {
    if (procedure == nullptr)
        return FALSE;
    for (const talvexui::WindowRecord& r : talvexui::windows::List())
        if (!procedure(talvexui::WindowHandleOf(r.id), param))
            return FALSE;
    return TRUE;
}

int GetClassNameW(HWND window, LPWSTR buffer, int size) {
    std::optional<talvexui::WindowRecord> r = Record(window);
    return r ? CopyText(r->className, buffer, size) : 0;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int size) {
    std::optional<talvexui::WindowRecord> r = Record(window);
    return r ? CopyText(r->title, buffer, size) : 0;
}

BOOL IsWindow(HWND window) {
    return Record(window).has_value();
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::optional<talvexui::WindowRecord> r = Record(window);
    if (!r)
        return 0;
    // Going through the inbox here would make the GUI thread wait for an answer that it has to
    // give itself.
    if (r->pid == getpid())
        return talvexui::CallWindowProcedure(r->id, message, wParam, static_cast<long>(lParam));
    long result = 0;
    return talvexui::windows::Send(*r, message, wParam, static_cast<long>(lParam), &result) ? result : 0;
}

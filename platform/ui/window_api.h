// The Windows calls over the root's window registry: the top-level windows of every process as
// handles, their class names and titles, and private messages that wait for the window's answer.
// A handle stands for "<pid>.<serial>" (pid in the high 32 bits) and means the same in every
// process of the root.
#pragma once
#include "winrt/winuser.h"

#include <string>

typedef BOOL (*WNDENUMPROC)(HWND window, LPARAM param);

// Calls the procedure for each top-level window of the root's running processes, hidden ones
// included, in registration order, until it returns FALSE; TRUE when it went through them all.
BOOL EnumWindows(WNDENUMPROC procedure, LPARAM param);
// The class name cut to size - 1 characters; its length, 0 with ERROR_INVALID_WINDOW_HANDLE.
int GetClassNameW(HWND window, LPWSTR buffer, int size);
int GetWindowTextW(HWND window, LPWSTR buffer, int size);
BOOL IsWindow(HWND window);
// The answer of the window's procedure (talvexui::SetWindowProcedure).  A window of this process
// answers at once; one of another process is asked through its inbox, and 0 stands for the answer
// when that process does not answer within five seconds.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace talvexui {
// The handle of a registry id and back; null / empty for none.
HWND WindowHandleOf(const std::string& id);
std::string WindowIdOf(HWND window);
} // namespace talvexui

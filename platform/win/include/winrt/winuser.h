// Thread message queues, message boxes and debugger output of the Windows side.
#pragma once
#include "winrt/kernel.h"
#include "winrt/wintypes.h"

struct HWND__;
typedef HWND__* HWND;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;

struct POINT {
    LONG x;
    LONG y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define ERROR_INVALID_THREAD_ID 1444
#define ERROR_NOT_ENOUGH_QUOTA 1816

// Every thread has a queue from its first message call (or its first CoInitialize).  Thread
// messages only: hwnd must be null.  While a thread waits in GetMessage or looks in PeekMessage, the
// COM calls for its apartment run on it first.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code to the calling thread.
void PostQuitMessage(int exitCode);
// Messages in the range [first, last] (0, 0: all); FALSE for WM_QUIT, -1 for a bad argument.
BOOL GetMessageW(LPMSG message, HWND window, UINT first, UINT last);
BOOL GetMessageA(LPMSG message, HWND window, UINT first, UINT last);
BOOL PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
BOOL PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
// Thread messages have no window: nothing to translate or dispatch.
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);

#define MB_OK 0x0
#define MB_OKCANCEL 0x1
#define MB_YESNO 0x4
#define MB_ICONERROR 0x10
#define MB_ICONWARNING 0x30
#define MB_ICONINFORMATION 0x40
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6

#define MB_ICONQUESTION 0x20
#define IDNO 7

// Nobody is there to answer: the caption and text go to <root>/debug.log and standard error, and
// the result is IDOK at once; a program with windows installs a handler that asks the user
// (texts in UTF-8).
typedef int (*WinRtMessageBoxHandler)(HWND owner, const char* text, const char* caption, UINT type);
void WinRtSetMessageBoxHandler(WinRtMessageBoxHandler handler);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Appends the text to <root>/debug.log (a line feed is added when it has none).
void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);

// The shell has no views to refresh here: nothing happens.
#define SHCNE_ASSOCCHANGED 0x08000000
#define SHCNE_MKDIR 0x00000008
#define SHCNF_IDLIST 0x0000
#define SHCNF_PATHW 0x0005
void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);

// Thread timers (window null): WM_TIMER with wParam the timer's id, through GetMessage and
// PeekMessage; DispatchMessage calls the procedure when one was given.  The id given is kept when a
// timer of the thread has it (the timer is reset), else a new one is chosen; 0 on failure.
typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD tickCount);
#define ERROR_INVALID_WINDOW_HANDLE 1400
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// WaitForMultipleObjects that also ends, with WAIT_OBJECT_0 + count, when the calling thread has a
// message, an apartment call or a due timer waiting (wakeMask is not narrowed further).
#define QS_TIMER 0x0010
#define QS_POSTMESSAGE 0x0008
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_ALLINPUT 0x04FF
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

// The shell's special folders and the help viewers.  There is no help viewer here: HtmlHelp and
// WinHelp record their calls, which a program's tests read back.
#pragma once
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/libloader.h"
#include "winrt/objbase.h"
#include "winrt/winuser.h"
#include <string>
#include <vector>

#define CSIDL_PERSONAL 0x0005
#define SHGFP_TYPE_CURRENT 0
#define HH_DISPLAY_TOPIC 0x0000
#define HH_HELP_FINDER 0x0000
#define HH_DISPLAY_TOC 0x0001
#define HH_HELP_CONTEXT 0x000F
#define HH_TP_HELP_CONTEXTMENU 0x0010
#define HH_TP_HELP_WM_HELP 0x0011
#define HELP_CONTEXT 0x0001
#define HELP_QUIT 0x0002
#define HELP_FINDER 0x000B

// CSIDL_PERSONAL is $HOME/Documents (S_FALSE when that folder does not exist); other folders give
// E_INVALIDARG.  path holds at least MAX_PATH characters.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);

HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, ULONG_PTR data);
BOOL WinHelpW(HWND caller, LPCWSTR file, UINT command, ULONG_PTR data);

struct WinRtHelpCall {
    std::string function; // "HtmlHelp" or "WinHelp"
    std::string file;     // UTF-8
    UINT command;
    uint64_t data;
};
// The help calls of this process so far, oldest first.
std::vector<WinRtHelpCall> WinRtHelpCalls();

// The shell's "open" of a file or address: the call is written to <root>/debug.log, and only when a
// display is set (DISPLAY or WAYLAND_DISPLAY) is the target handed to the desktop's opener
// (xdg-open).  Over 32 on success; SE_ERR_FNF for an empty target, SE_ERR_NOASSOC for another verb
// or an opener that cannot be started.
#define SE_ERR_FNF 2
#define SE_ERR_NOASSOC 31
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int show);
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);

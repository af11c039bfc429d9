// The shell's special folders and the help viewers.  There is no help viewer here: HtmlHelp and
// WinHelp record their calls, which a program's tests read back.
#pragma once
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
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

// The crash handler's process state, shared by its installing side and its signal-handler side.
// Everything the handler needs is prepared here beforehand, so that it only reads plain memory.
#pragma once
#include <climits>
#include <csignal>
#include "notesrt/global.h"

namespace vhcrash {

inline constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
inline constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

struct Settings {
    BOOL bDisabled;           // Disable not 0
    BOOL bUsable;             // ToolPath and DataPath set, the library path fits
    char szFolder[PATH_MAX];  // the data path as a Linux path, ending with "/"
    char szShown[PATH_MAX];   // the data path as configured, then a backslash
    char szIniPath[PATH_MAX]; // the information file (Linux path); empty when its path is too long
};

struct State {
    // The five texts; null until a handler is constructed.
    char* pszApplication;
    char* pszComponent;
    char* pszVersion;
    char* pszDumpBaseName;
    char* pszComponentVersion;
    const void* pOwner; // the object that set them
    BOOL bInstalled;
    BOOL bNotifyAlerting;
    BOOL bNotifyUser;
    BOOL bErrorModeRestored;
    struct sigaction previous[kSignalCount];
    Settings settings;
    volatile sig_atomic_t iBusy; // a thread is in the handler
};

// Zero-initialised at load time: safe to read from a signal handler at any moment.
State& GetState();

} // namespace vhcrash

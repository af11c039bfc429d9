// The crash handler of the groupware-side programs: on a fatal signal it leaves a dump and a section
// of the information file for the crash-report tool, as the tool's registry key says.
//
// Settings (HKEY_LOCAL_MACHINE\SOFTWARE\Kelvara Group\FaultTap, read when the handler is installed):
//   Disable   REG_DWORD  not 0: nothing is written
//   ToolPath  REG_SZ     the tool's directory; without it nothing is written
//   DataPath  REG_SZ     receives <dump base name>.dmp ("(1)", "(2)" ... when taken) and FaultTap.ini
//
// The dump is a text file, written with write(2) from the signal handler:
//   TALVEX CRASH DUMP 1
//   Application: <text>      Component, Version, CompVer likewise, one per line
//   Process: <pid>           Thread: <tid>      Time: <seconds since 1970, %08X>
//   Signal: <number> <name>  Code: <si_code>
//   FaultAddress: <hex>      (si_addr)          InstructionAddress: <hex>
//   Registers:               one "<NAME> <16 hex digits>" line per general register
//   Backtrace:               one "<hex address>" line per frame, then the frames with symbols
//   Memory <label> <start hex> <length>:   rows "<address>: <16 bytes hex>", "??" where unreadable,
//                            for the memory around the fault address, the instruction and the stack
//   Maps:                    the process's memory map (/proc/self/maps)
//   End
// FaultTap.ini gets one section per failure, "[%08X]" of the failure time, with the keys
// Application, Component, Version, ErrorData (the dump's path), Address (the instruction, %08X),
// CompVer, NotifyAlv and NotifyUI ("1" or "0"), one "key=value" line each.
#pragma once
#include <csignal>
#include "notesrt/global.h"
#include "winrt/registry.h"

#define VH_FAULTTAP_KEY "SOFTWARE\\Kelvara Group\\FaultTap"
#define VH_FAULTTAP_DISABLE "Disable"
#define VH_FAULTTAP_TOOLPATH "ToolPath"
#define VH_FAULTTAP_DATAPATH "DataPath"
#define VH_FAULTTAP_INI "FaultTap.ini"
#define VH_FAULTTAP_LIBRARY "\\DBGHELP.DLL"
#define VH_FAULTTAP_TEXT_SIZE 260 // registry texts, with the terminator
#define VH_FAULTTAP_PATH_MAX 259  // longest path the handler builds

class CVH_UT_MiniDumpHandler {
  public:
    // The first object in a process keeps copies of the texts (null: "Undefined") and installs the
    // handler; a later one changes nothing, and nor does its destruction.
    CVH_UT_MiniDumpHandler(const char* pszApplication, const char* pszComponent, const char* pszVersion,
                           const char* pszDumpBaseName, const char* pszComponentVersion);
    // The first object puts the handlers back that were in force before it and releases the texts.
    ~CVH_UT_MiniDumpHandler();
    CVH_UT_MiniDumpHandler(const CVH_UT_MiniDumpHandler&) = delete;
    CVH_UT_MiniDumpHandler& operator=(const CVH_UT_MiniDumpHandler&) = delete;

    // After RestoreErrorMode the handler still writes, but lets the signal go on to the handler
    // that was in force before it (result 0).
    static void RestoreErrorMode();
    static void SuppressErrorBoxes();
    static BOOL IsErrorModeRestored();

    // Installing reads the registry settings afresh; removing puts the previous handlers back.
    static void InstallFilter();
    static void RemoveFilter();
    static BOOL IsFilterInstalled();

    static void SetNotifyAlerting();
    static void ClearNotifyAlerting();
    static BOOL GetNotifyAlerting();
    static void SetNotifyUser();
    static void ClearNotifyUser();
    static BOOL GetNotifyUser();

    // The work of the signal handler (async-signal-safe): 1 when the dump was written and the error
    // mode is not restored (the process then ends by the signal's default action), 0 otherwise (the
    // signal goes on to the previous handler).
    static int ExceptionFilter(int iSignal, siginfo_t* pInfo, void* pContext);

    // FALSE (and 0 or an empty text) when the key or value is missing or cannot be read whole.
    static BOOL ReadRegistryNumber(HKEY hRoot, const char* pszKey, const char* pszValue, DWORD* pdwValue);
    static BOOL ReadRegistryText(HKEY hRoot, const char* pszKey, const char* pszValue, char* pszText,
                                 DWORD dwSize);
};

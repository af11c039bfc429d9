// Printers of the Windows side, kept in each computer's registry as the system keeps them: the
// sub-keys of SYSTEM\CurrentControlSet\Control\Print\Printers with the values "Name" (the key's
// name when missing), "Share Name", "Port", "Printer Driver", "Description", "Location" and
// "Attributes" (REG_DWORD; PRINTER_ATTRIBUTE_SHARED for a shared printer).  Another computer's
// printers are read through its root (the computers map, registry.h).
#pragma once
#include "winrt/kernel.h"
#include "winrt/wintypes.h"

#define PRINTER_ENUM_LOCAL 0x00000002
#define PRINTER_ENUM_NAME 0x00000008
#define PRINTER_ENUM_SHARED 0x00000020
#define PRINTER_ATTRIBUTE_SHARED 0x00000008
#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124
#endif
#define ERROR_INVALID_PRINTER_NAME 1801

struct PRINTER_INFO_2W {
    LPWSTR pServerName;  // "\\NAME" for a printer of another computer or opened by "\\NAME\...", else null
    LPWSTR pPrinterName; // "\\NAME\printer" or "printer"
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    void* pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};
typedef PRINTER_INFO_2W* PPRINTER_INFO_2W;

// "printer" (this computer's, by name or share name) or "\\NAME\printer" (that computer's, by share
// name of a shared printer or by name); ERROR_INVALID_PRINTER_NAME when there is none.
BOOL OpenPrinterW(LPWSTR name, HANDLE* printer, void* defaults);
BOOL ClosePrinter(HANDLE printer);
// Level 2 only: the record followed by its texts; a short buffer gives ERROR_INSUFFICIENT_BUFFER
// with *needed set.
BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
// Level 2: this computer's printers (PRINTER_ENUM_LOCAL) or those of the computer `name` names
// ("\\NAME", PRINTER_ENUM_NAME); PRINTER_ENUM_SHARED keeps only shared ones.  An unknown computer
// gives ERROR_INVALID_NAME.
BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                   LPDWORD returned);

// Test helper: a printer in winrt's registry of the test process's root, as the system lists it
// (SYSTEM\CurrentControlSet\Control\Print\Printers\<name>).  The test links winrt.
#pragma once
#include "testsupport/machine_keys.h"
#include "winrt/registry.h"
#include <string>

namespace testsupport {

struct PrinterEntry {
    std::string name, share, port, comment;
    DWORD attributes = 0; // PRINTER_ATTRIBUTE_SHARED for a shared printer
};

// False when a value could not be written.
inline bool AddPrinter(const PrinterEntry& p) {
    const std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + p.name;
    if (!SetMachineString(key, "Share Name", p.share) || !SetMachineString(key, "Port", p.port) ||
        !SetMachineString(key, "Description", p.comment))
        return false;
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS)
        return false;
    const LSTATUS status =
        RegSetValueExA(h, "Attributes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&p.attributes), 4);
    RegCloseKey(h);
    return status == ERROR_SUCCESS;
}

} // namespace testsupport

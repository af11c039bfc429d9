// Raw disk and drive functions.  The platform kind is always the NT family: sectors go through the
// drive or physical-disk devices, and the calls that need the Windows 95 device fail as they do
// there when it cannot be opened.
#include <cctype>
#include <cstdio>
#include <string>
#include "TxExport.h"
#include "Txkrnl32.h"
#include "winrt/devices.h"

namespace {

struct Target {
    std::string device;
    int64_t sector;
    bool removable;
};

// Which device the drive number names, and the sector counted for it.
Target TargetOf(int driveNumber, int logical, int sector) {
    int drive = driveNumber & 0xFF;
    if (drive > 0x80)
        drive -= 2;
    // The letter for the removable test: for hard-disk numbers 'B' plus the low seven bits.
    char letter = static_cast<char>(drive >= 0x80 ? 'B' + (drive & 0x7F) : drive + 0x40);
    char root[4] = {letter, ':', '\\', '\0'};
    Target t;
    t.removable = drive < 0x80 && GetDriveTypeA(root) == DRIVE_REMOVABLE;
    t.sector = sector;
    char name[64];
    if (t.removable) {
        std::snprintf(name, sizeof name, "\\\\.\\%c:", drive + 0x40);
    } else if (logical) {
        std::snprintf(name, sizeof name, "\\\\.\\%c:", (drive - 1) + 'A');
        ++t.sector;
    } else {
        std::snprintf(name, sizeof name, "\\\\.\\PHYSICALDRIVE%d", (drive - 1) & ~0x80);
    }
    t.device = name;
    return t;
}

bool Geometry(HANDLE device, DISK_GEOMETRY* geometry) {
    DWORD returned = 0;
    return DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, geometry, sizeof *geometry,
                           &returned, nullptr) &&
           returned == sizeof *geometry;
}

// Moves to the sector's byte offset; one sector less on a non-removable drive, so that a logical
// sector number (raised by one) and a 1-based physical sector both land right.
bool MoveTo(HANDLE device, const Target& t, int cylinder, int head, DISK_GEOMETRY* geometry) {
    if (!Geometry(device, geometry))
        return false;
    int64_t sector =
        (int64_t{cylinder} * geometry->TracksPerCylinder + head) * geometry->SectorsPerTrack + t.sector;
    if (!t.removable)
        --sector;
    if (sector < 0)
        return false;
    int64_t offset = sector * geometry->BytesPerSector;
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD low = SetFilePointer(device, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

class Device {
  public:
    Device(const std::string& name, DWORD access)
        : m_handle(CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr)) {}
    ~Device() {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    HANDLE get() const { return m_handle; }
    bool ok() const { return m_handle != INVALID_HANDLE_VALUE; }

  private:
    HANDLE m_handle;
};

} // namespace

TX_EXPORT int DiskRead(int drive, int logical, void* buffer, int bufferSize, int sector, int cylinder,
                       int head, int count) {
    constexpr int kFailed = 2;
    if (!buffer || bufferSize < 0)
        return kFailed;
    Target t = TargetOf(drive, logical, sector);
    Device device(t.device, GENERIC_READ);
    DISK_GEOMETRY geometry;
    if (!device.ok() || !MoveTo(device.get(), t, cylinder, head, &geometry))
        return kFailed;
    DWORD bytes = static_cast<DWORD>(count & 0xFF) * geometry.BytesPerSector;
    if (bytes > static_cast<DWORD>(bufferSize))
        bytes = static_cast<DWORD>(bufferSize);
    DWORD read = 0;
    return ReadFile(device.get(), buffer, bytes, &read, nullptr) && read == bytes ? 0 : kFailed;
}

TX_EXPORT int DiskWrite(int drive, int logical, const void* buffer, int sector, int cylinder, int head,
                        int count) {
    constexpr int kFailed = 1;
    if (!buffer)
        return kFailed;
    Target t = TargetOf(drive, logical, sector);
    Device device(t.device, GENERIC_WRITE);
    DISK_GEOMETRY geometry;
    if (!device.ok() || !MoveTo(device.get(), t, cylinder, head, &geometry))
        return kFailed;
    DWORD bytes = static_cast<DWORD>(count & 0xFF) * geometry.BytesPerSector;
    DWORD written = 0;
    return WriteFile(device.get(), buffer, bytes, &written, nullptr) && written == bytes ? 0 : kFailed;
}

TX_EXPORT int DiskGetInfo(const char* devicePath, int* tracksPerCylinder, uint16_t* zero,
                          int* sectorsPerTrack, int* bytesPerSector) {
    if (!devicePath)
        return 0;
    Device device(devicePath, 0);
    DISK_GEOMETRY geometry;
    if (!device.ok() || !Geometry(device.get(), &geometry))
        return 0;
    if (tracksPerCylinder)
        *tracksPerCylinder = static_cast<int>(geometry.TracksPerCylinder);
    if (zero)
        *zero = 0;
    if (sectorsPerTrack)
        *sectorsPerTrack = static_cast<int>(geometry.SectorsPerTrack);
    if (bytesPerSector)
        *bytesPerSector = static_cast<int>(geometry.BytesPerSector);
    return 1;
}

TX_EXPORT int DiskGetSpace(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                           DWORD* freeClusters, DWORD* totalClusters) {
    if (GetDiskFreeSpaceA(root, sectorsPerCluster, bytesPerSector, freeClusters, totalClusters))
        return 1;
    for (DWORD* out : {sectorsPerCluster, bytesPerSector, freeClusters, totalClusters})
        if (out)
            *out = 0;
    return 0;
}

TX_EXPORT UINT DiskGetType(const char* root) {
    return GetDriveTypeA(root);
}

TX_EXPORT int DiskIsFloppy(const char* root) {
    if (!root || GetDriveTypeA(root) != DRIVE_REMOVABLE)
        return 0;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    return letter == 'A' || letter == 'B';
}

// Volume locks and the BIOS floppy services go through the Windows 95 device, which does not open
// on the NT family: locks fail, so a drive counts as locked, and the floppy calls fail.
TX_EXPORT int DiskIsDriveLocked(int) {
    return 1;
}

TX_EXPORT int DiskGetFloppyType(int) {
    return 255;
}

TX_EXPORT int DiskGetFloppyStatus(int) {
    return 0xFFFF;
}

// Raw disks and drives.  "\\.\PHYSICALDRIVE<n>" and "\\.\<letter>:" open image files at
// <root>/devices/<name> (the Windows-side root; name without regard to case), which CreateFile
// reads and writes like files.  Drive roots "<letter>:\" are the drives whose images exist.
#pragma once
#include "winrt/fileapi.h"
#include "winrt/objbase.h"

struct OVERLAPPED;

enum MEDIA_TYPE {
    Unknown = 0,
    F5_1Pt2_512 = 1,
    F3_1Pt44_512 = 2,
    F3_2Pt88_512 = 3,
    F3_720_512 = 5,
    F5_360_512 = 6,
    RemovableMedia = 11,
    FixedMedia = 12,
};

struct DISK_GEOMETRY {
    int64_t Cylinders;
    MEDIA_TYPE MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x00070000u

// The one control offered: the geometry of a device opened as above, from its image's size: the
// floppy geometries (360 KB to 2.88 MB) for A: and B:, else 255 heads, 63 sectors of 512 bytes.
// Another control or handle gives ERROR_INVALID_FUNCTION; a short output ERROR_INSUFFICIENT_BUFFER.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED* overlapped);

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
// A letter set under <root>/drives is fixed when it stands for a directory and remote when it stands
// for a share; else A: and B: images are removable, other lettered images fixed, and C: is fixed.
// An administrative share "\\NAME\X$\" that reaches a directory is remote; another existing
// directory is fixed; anything else has no root (DRIVE_NO_ROOT_DIR).
UINT GetDriveTypeA(LPCSTR root);
UINT GetDriveTypeW(LPCWSTR root);
// Through statvfs of the directory (for a lettered drive: the devices directory); clusters of the
// file system's fragment size in 512-byte sectors, counts cut to 32 bits.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters);

// The bytes free to the caller, all bytes and all free bytes of the file system that holds the
// directory (statvfs); each output may be NULL.  C linkage: callers find it by name in the system
// library, GetModuleHandle("kernel32") (this library).  A missing directory gives FALSE with its error.
extern "C" BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeBytesAvailable,
                                    ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes);
extern "C" BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeBytesAvailable,
                                    ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes);

// Tests only: the free bytes that GetDiskFreeSpaceEx reports for the directory and everything below
// it (the longest overridden directory counts), for every process of the Windows-side root; a
// negative count removes the override.  FALSE when the directory does not exist.
BOOL WinRtSetTestDiskFree(LPCSTR directory, LONGLONG freeBytes);

// GetSystemInfo: the processor count a test may set, and the system's page size.
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include "winrt/sysinfo.h"

// Fills SYSTEM_INFO from sysconf and fixed AMD64 values, with the processor count open to an
// override from the environment.
void GetSystemInfo(LPSYSTEM_INFO info) {
    if (info == nullptr)
        return;
    std::memset(info, 0, sizeof *info);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    DWORD processors = online > 0 ? static_cast<DWORD>(online) : 1;
    if (const char* set = std::getenv("TALVEX_CPU_COUNT")) {
        char* end = nullptr;
        long n = std::strtol(set, &end, 10);
        // The whole text must be a number from 1 to 1024: "8" is taken, while "8x", "0" and an
        // empty value leave the system's count.
        if (end != set && *end == '\0' && n >= 1 && n <= 1024)
            processors = static_cast<DWORD>(n);
    }
    const long page = sysconf(_SC_PAGESIZE);
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(info->dwPageSize));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFFFFFEFFFFull));
    info->dwNumberOfProcessors = processors;
    // Four processors give the mask 0xF. From 64 on all bits are set directly, since shifting a
    // 64-bit value by 64 or more is undefined.
    info->dwActiveProcessorMask = processors >= 64 ? ~ULONG_PTR{0} : (ULONG_PTR{1} << processors) - 1;
    info->dwProcessorType = 8664;
    info->dwAllocationGranularity = info->dwPageSize;
    info->wProcessorLevel = 6;
}

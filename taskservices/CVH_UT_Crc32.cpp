// The CRC-32 fold and the CRC of a file.
#include "CVH_UT_Crc32.h"
#include "CVH_UT_FileHandle.h"

#include <vector>

#include <zlib.h>

#include "winrt/fileapi.h"

#ifndef ERROR_FILE_INVALID
#define ERROR_FILE_INVALID 1006 // the volume for a file has been altered: what mapping an empty file gives
#endif

namespace {

// Files are read in pieces of this size and folded one after the other.
constexpr DWORD kReadSize = 64 * 1024;

} // namespace

DWORD CVH_UT_Crc32::Update(DWORD dwStart, const void* pData, DWORD dwLength) {
    // zlib's crc32 inverts on the way in and out; inverting around it leaves the plain fold.
    if (dwLength == 0)
        return dwStart;
    return ~static_cast<DWORD>(crc32(~dwStart, static_cast<const Bytef*>(pData), dwLength));
}

DWORD CVH_UT_Crc32::UpdateCrc(const void* pData, DWORD dwLength, DWORD dwStart) {
    return Update(dwStart, pData, dwLength);
}

DWORD CVH_UT_Crc32::ComputeFile(CVH_UT_Crc32* pCrc, const char* pszPath, DWORD* pdwResult, DWORD dwStart) {
    if (pCrc == nullptr || pszPath == nullptr || pdwResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    CVH_UT_FileHandle file(
        CreateFileA(pszPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen())
        return GetLastError();
    DWORD dwHigh = 0;
    DWORD dwLow = GetFileSize(file.Get(), &dwHigh);
    if (dwLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        return GetLastError();
    if (dwLow == 0 && dwHigh == 0)
        return ERROR_FILE_INVALID;

    // Folding piece by piece gives the CRC of the whole, without holding the whole file.
    std::vector<BYTE> buffer(kReadSize);
    DWORD crc = dwStart;
    for (;;) {
        DWORD dwRead = 0;
        if (!ReadFile(file.Get(), buffer.data(), kReadSize, &dwRead, nullptr))
            return GetLastError();
        if (dwRead == 0)
            break;
        crc = pCrc->UpdateCrc(buffer.data(), dwRead, crc);
    }
    *pdwResult = crc;
    return ERROR_SUCCESS;
}

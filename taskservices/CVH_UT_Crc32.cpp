// The table-driven CRC-32 and the CRC of a file.
#include "CVH_UT_Crc32.h"
#include "CVH_UT_FileHandle.h"

#include <array>
#include <vector>

#include "winrt/fileapi.h"

#ifndef ERROR_FILE_INVALID
#define ERROR_FILE_INVALID 1006 // the volume for a file has been altered: what mapping an empty file gives
#endif

namespace {

constexpr DWORD kPolynomial = 0xEDB88320u;
// Files are read in pieces of this size and folded one after the other.
constexpr DWORD kReadSize = 64 * 1024;

constexpr std::array<DWORD, 256> MakeTable() {
    std::array<DWORD, 256> table{};
    for (DWORD i = 0; i < 256; ++i) {
        DWORD crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr std::array<DWORD, 256> kTable = MakeTable();

} // namespace

DWORD CVH_UT_Crc32::Update(DWORD dwStart, const void* pData, DWORD dwLength) {
    DWORD crc = dwStart;
    const BYTE* p = static_cast<const BYTE*>(pData);
    for (DWORD i = 0; i < dwLength; ++i)
        crc = (crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFF];
    return crc;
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

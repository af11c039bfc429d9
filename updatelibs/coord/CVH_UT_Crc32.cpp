// The CRC-32 fold and the CRC of a file.
#include "CVH_UT_Crc32.h"
#include "base/fs/CVH_UT_FileHandle.h"

#include <zlib.h>

#include "winrt/fileapi.h"
#include "winrt/winerror.h"

namespace {

// The fold takes a 32-bit length: a larger file is folded in pieces of this size.
constexpr uint64_t kFoldPiece = 1u << 30;

// A view of a mapping, unmapped when it goes out of scope.
class MappedView {
  public:
    explicit MappedView(const void* pView) : m_pView(pView) {}
    ~MappedView() {
        if (m_pView != nullptr)
            UnmapViewOfFile(m_pView);
    }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    const BYTE* Get() const { return static_cast<const BYTE*>(m_pView); }

  private:
    const void* m_pView;
};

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
    uint64_t qwSize = (static_cast<uint64_t>(dwHigh) << 32) | dwLow;

    // The whole file read-only; an empty one cannot be mapped and gives the mapping's error.
    CVH_UT_FileHandle mapping(CreateFileMappingA(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.IsOpen())
        return GetLastError();
    MappedView view(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
    if (view.Get() == nullptr)
        return GetLastError();

    DWORD crc = dwStart;
    for (uint64_t qwDone = 0; qwDone < qwSize;) {
        uint64_t qwPiece = qwSize - qwDone < kFoldPiece ? qwSize - qwDone : kFoldPiece;
        crc = pCrc->UpdateCrc(view.Get() + qwDone, static_cast<DWORD>(qwPiece), crc);
        qwDone += qwPiece;
    }
    *pdwResult = crc;
    return ERROR_SUCCESS;
}

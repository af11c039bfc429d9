// One named block of shared memory: create or open, map, zero-fill for the first creator, close.
#include "CVH_UT_SharedMemoryFile.h"

#include <cstring>
#include "base/diag/CVH_UT_Mutex.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

STATUS CVH_UT_SharedMemoryFile::Create(const CVH_UT_String& strFullName, DWORD dwSize, void** ppData,
                                       BOOL* pbFirst) {
    if (ppData == nullptr || pbFirst == nullptr)
        throw static_cast<DWORD>(VHERR_SHMEM_NO_OUTPUT);
    if (m_pData != nullptr || m_hMap != nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    *ppData = nullptr;
    *pbFirst = FALSE;

    SetLastError(ERROR_SUCCESS);
    m_hMap =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, dwSize, strFullName.GetWide());
    if (m_hMap == nullptr)
        return VHERR_SHMEM_CREATE;
    BOOL bFirst = GetLastError() != ERROR_ALREADY_EXISTS;

    // Only the size the caller will touch is mapped: a block that an older user made smaller then
    // fails here instead of being overrun.
    m_pData = MapViewOfFile(m_hMap, FILE_MAP_WRITE, 0, 0, dwSize);
    if (m_pData == nullptr) {
        CloseHandle(m_hMap);
        m_hMap = nullptr;
        return VHERR_SHMEM_MAP;
    }
    if (bFirst) {
        *pbFirst = TRUE;
        std::memset(m_pData, 0, dwSize);
    }
    *ppData = m_pData;
    return NOERROR;
}

void CVH_UT_SharedMemoryFile::Close() {
    if (m_pData != nullptr)
        UnmapViewOfFile(m_pData);
    if (m_hMap != nullptr)
        CloseHandle(m_hMap);
    m_pData = nullptr;
    m_hMap = nullptr;
}

void CVH_UT_SharedMemoryFile::BuildName(const CVH_UT_String& strLogicalName, CVH_UT_String* pstrName) {
    CVH_UT_Mutex::BuildObjectName(VH_SHMEM_PREFIX, strLogicalName, pstrName);
}

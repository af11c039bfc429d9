// One named block of shared memory that every user creates or opens; the first creator gets it
// filled with zeros.
#pragma once
#include "notesrt/global.h"
#include "winrt/kernel.h"
#include "base/text/CVH_UT_String.h"

inline constexpr const char VH_SHMEM_PREFIX[] = "VHX$";

class CVH_UT_SharedMemoryFile {
  public:
    CVH_UT_SharedMemoryFile() = default;
    ~CVH_UT_SharedMemoryFile() { Close(); }
    CVH_UT_SharedMemoryFile(const CVH_UT_SharedMemoryFile&) = delete;
    CVH_UT_SharedMemoryFile& operator=(const CVH_UT_SharedMemoryFile&) = delete;

    // Creates or opens the block of that full name and maps dwSize bytes of it.  *ppData receives the
    // block (NULL on failure), *pbFirst whether this call created it.  Returns VHERR_SHMEM_CREATE or
    // VHERR_SHMEM_MAP on failure; throws, as a bare DWORD, VHERR_SHMEM_NO_OUTPUT for a missing output
    // and VHERR_OBJECT_STATE when this object already holds a block.
    STATUS Create(const CVH_UT_String& strFullName, DWORD dwSize, void** ppData, BOOL* pbFirst);
    // Unmaps the block and closes the mapping, when there is one.
    void Close();

    // VHX$ + logical name + server part, within 100 characters.
    static void BuildName(const CVH_UT_String& strLogicalName, CVH_UT_String* pstrName);

  private:
    void* m_pData = nullptr;
    HANDLE m_hMap = nullptr;
};

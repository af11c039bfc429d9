// A file handle of the Windows-side file calls, closed when it goes out of scope.
#pragma once
#include "winrt/fileapi.h"
#include "winrt/kernel.h"

class CVH_UT_FileHandle {
  public:
    explicit CVH_UT_FileHandle(HANDLE hFile) : m_hFile(hFile) {}
    ~CVH_UT_FileHandle() {
        if (IsOpen())
            CloseHandle(m_hFile);
    }
    CVH_UT_FileHandle(const CVH_UT_FileHandle&) = delete;
    CVH_UT_FileHandle& operator=(const CVH_UT_FileHandle&) = delete;
    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE && m_hFile != nullptr; }
    HANDLE Get() const { return m_hFile; }

  private:
    HANDLE m_hFile;
};

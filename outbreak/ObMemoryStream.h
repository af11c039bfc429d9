// One rule item's state stream and the host services the item's module calls: memory in the
// stream, and the action locks that keep two rules' reactions off one resource.
#pragma once
#include <string>
#include "KVGShMem.h"
#include "ObContract.h"

class ObMemoryStream : public OutbreakHostServices {
  public:
    ObMemoryStream() = default;
    ~ObMemoryStream() override;
    ObMemoryStream(const ObMemoryStream&) = delete;
    ObMemoryStream& operator=(const ObMemoryStream&) = delete;

    // Opens the stream (an earlier save comes back); true when a stream is open.
    bool Open(const std::string& file, DWORD sizeA, DWORD sizeB);
    // Saves only when a stream is open under a file name.
    bool SaveToFile();
    void Close();
    bool IsOpen() const { return m_hStream != 0; }
    MSTREAMHANDLE Handle() const { return m_hStream; }

    DWORD Allocate(DWORD flags, DWORD size) override;
    void Free(DWORD item) override;
    DWORD PointerToHandle(const void* address) override;
    void* LockPointer(DWORD item) override;
    DWORD ReAllocate(DWORD item, DWORD size, DWORD flags) override;
    LONG GetSize(DWORD item) override;
    void UnlockPointer(DWORD item) override;
    DWORD SetActionLock(LPCWSTR name) override;
    DWORD ClearActionLock(LPCWSTR name) override;

    // The registry key of the action locks (under HKEY_LOCAL_MACHINE); the service empties it at start.
    static const WCHAR* ActionLockKey();
    static void ClearAllActionLocks();

  private:
    // Takes the action-lock mutex (made at first use); false when it was not obtained in time.
    bool TakeActionMutex();
    DWORD WriteActionLock(LPCWSTR name, DWORD value);

    MSTREAMHANDLE m_hStream = 0;
    std::string m_strFile;
    void* m_hActionMutex = nullptr;
};

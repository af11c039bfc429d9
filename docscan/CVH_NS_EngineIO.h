// The storage behind the engine's I/O requests: a runtime memory block or a temporary file, with the
// state kept in the object record so that one stateless object serves every object of a session.
// Storage results are 1 success, 0 failure.
#pragma once
#include "notesrt/global.h"

class CVH_NS_ScanData;

class CVH_NS_EngineIO {
  public:
    // The object owns the block from here on.
    int AttachMemory(CVH_NS_ScanData& rObject, DWORD dwSize, DHANDLE hMemory);
    int AttachDisk(CVH_NS_ScanData& rObject);
    // Closes the file, or unlocks and frees the block.
    void Release(CVH_NS_ScanData& rObject);
    DWORD GetMemoryState(CVH_NS_ScanData& rObject, DWORD* pbMemory, DWORD* pbEmptied);
    void GetMemoryInfo(CVH_NS_ScanData& rObject, DWORD* pdwInitialSize, DWORD* pdwSize, DHANDLE* phMemory);

    int Open(CVH_NS_ScanData& rObject);
    int OpenReadWrite(CVH_NS_ScanData& rObject);
    void Close(CVH_NS_ScanData& rObject);
    DWORD Read(CVH_NS_ScanData& rObject, void* pBuffer, DWORD dwCount);
    DWORD Write(CVH_NS_ScanData& rObject, const void* pBuffer, DWORD dwCount);
    int SeekSet(CVH_NS_ScanData& rObject, DWORD dwOffset);
    int SeekCurrent(CVH_NS_ScanData& rObject, LONG lDistance);
    int SeekEnd(CVH_NS_ScanData& rObject, DWORD dwDistance);
    int SetSize(CVH_NS_ScanData& rObject, DWORD dwNewSize);
    int Empty(CVH_NS_ScanData& rObject);
    int SetDiskSize(CVH_NS_ScanData& rObject, DWORD dwNewSize);
    int GetDiskSize(CVH_NS_ScanData& rObject);
    void SetEngineNames(CVH_NS_ScanData& rObject);

  private:
    int OpenMode(CVH_NS_ScanData& rObject, const char* pszMode);
    // A target below the size becomes the position; one at or past it is only recorded.
    int SeekTo(CVH_NS_ScanData& rObject, DWORD dwTarget);
};

// Engine I/O storage: reads and writes never leave the object's size; a disk object is cut through
// the Windows file calls and opened again, a memory block grows but never shrinks.
#include "CVH_NS_EngineIO.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <cstring>
#include "CVH_NS_ScanData.h"
#include "notesrt/osmem.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"
#include "winrt/kernel.h"

// Gives the engine one set of open, read, write, seek and resize calls over either a locked memory
// block or a stdio file. All state sits in the CVH_NS_ScanData record: handle or stream, logical
// size, position, and the modified and emptied flags. An attach call must come first; it opens the
// storage and marks it pre-opened, so that the next open only takes over what is there. Reads and
// writes are clipped to the logical size, which the size calls change, and Release ends the
// sequence.
int CVH_NS_EngineIO::AttachMemory(CVH_NS_ScanData& rObject, DWORD dwSize, DHANDLE hMemory) {
    rObject.m_bMemoryObject = 1;
    rObject.m_dwInitialSize = rObject.m_dwSize = dwSize;
    rObject.m_bModified = rObject.m_bEmptied = rObject.m_bPreOpened = 0;
    rObject.m_dwPosition = 0;
    rObject.m_hMemory = hMemory;
    rObject.m_pMemory = nullptr;
    rObject.m_pFile = nullptr;
    SetEngineNames(rObject);
    // The pre-opened flag must still be 0 here, or OpenMode would report success without locking
    // the block; it is set afterwards so that the next open takes over this lock.
    int iResult = Open(rObject);
    rObject.m_bPreOpened = 1;
    return iResult;
}

int CVH_NS_EngineIO::AttachDisk(CVH_NS_ScanData& rObject) {
    rObject.m_bMemoryObject = rObject.m_bModified = rObject.m_bEmptied = rObject.m_bPreOpened = 0;
    rObject.m_dwInitialSize = rObject.m_dwSize = rObject.m_dwPosition = 0;
    rObject.m_hMemory = NULLHANDLE;
    rObject.m_pMemory = nullptr;
    SetEngineNames(rObject);
    if (Open(rObject) && GetDiskSize(rObject)) {
        rObject.m_dwInitialSize = rObject.m_dwSize;
        // GetDiskSize leaves the stream at its end, so it goes back to the start before the first
        // read.
        std::fseek(rObject.m_pFile, 0, SEEK_SET);
        rObject.m_dwPosition = 0;
        rObject.m_bPreOpened = 1;
        return 1;
    }
    Close(rObject);
    return 0;
}

void CVH_NS_EngineIO::Release(CVH_NS_ScanData& rObject) {
    if (rObject.m_bMemoryObject) {
        rObject.FreeStorage();
    } else {
        if (rObject.m_pFile != nullptr)
            std::fclose(rObject.m_pFile);
        rObject.m_pFile = nullptr;
        // With the stream gone, a flag left set would let the next open report success with no
        // file behind it.
        rObject.m_bPreOpened = 0;
    }
    rObject.m_dwPosition = 0;
}

// The modified flag is the return value; the other two go out through the pointers, which must not
// be null.
DWORD CVH_NS_EngineIO::GetMemoryState(CVH_NS_ScanData& rObject, DWORD* pbMemory, DWORD* pbEmptied) {
    *pbMemory = rObject.m_bMemoryObject;
    *pbEmptied = rObject.m_bEmptied;
    return rObject.m_bModified;
}

// The size reported is the logical one; after a cut the block behind the handle can be larger.
void CVH_NS_EngineIO::GetMemoryInfo(CVH_NS_ScanData& rObject, DWORD* pdwInitialSize, DWORD* pdwSize,
                                    DHANDLE* phMemory) {
    *pdwInitialSize = rObject.m_dwInitialSize;
    *pdwSize = rObject.m_dwSize;
    *phMemory = rObject.m_hMemory;
}

// A pre-opened object is handed over once: the flag is cleared and the mode ignored. Otherwise the
// position returns to 0 and the storage is made ready; the mode matters to files alone.
int CVH_NS_EngineIO::OpenMode(CVH_NS_ScanData& rObject, const char* pszMode) {
    if (rObject.m_bPreOpened) {
        rObject.m_bPreOpened = 0;
        return 1;
    }
    rObject.m_dwPosition = 0;
    if (rObject.m_bMemoryObject) {
        // A block that is already locked keeps its one lock, because Close unlocks once however
        // often the object was opened.
        if (rObject.m_pMemory == nullptr && rObject.m_hMemory != NULLHANDLE)
            rObject.m_pMemory = static_cast<BYTE*>(OSLockObject(rObject.m_hMemory));
        return rObject.m_pMemory != nullptr ? 1 : 0;
    }
    if (rObject.m_pFile != nullptr)
        std::fclose(rObject.m_pFile);
    rObject.m_pFile = WinRtFopen(rObject.m_strScanPath.GetNative(), pszMode);
    return rObject.m_pFile != nullptr ? 1 : 0;
}

int CVH_NS_EngineIO::Open(CVH_NS_ScanData& rObject) {
    return OpenMode(rObject, "rb");
}

// Memory keeps its pre-opened lock, since the same pointer serves reading and writing. For a file,
// clearing the flag makes OpenMode close the stream and open it as "r+b", which keeps the contents
// and needs an existing file.
int CVH_NS_EngineIO::OpenReadWrite(CVH_NS_ScanData& rObject) {
    // A file pre-opened for reading cannot take the engine's repair: it is opened again for writing.
    if (rObject.m_bPreOpened && !rObject.m_bMemoryObject)
        rObject.m_bPreOpened = 0;
    return OpenMode(rObject, "r+b");
}

void CVH_NS_EngineIO::Close(CVH_NS_ScanData& rObject) {
    if (rObject.m_bMemoryObject) {
        if (rObject.m_pMemory != nullptr)
            OSUnlockObject(rObject.m_hMemory);
        rObject.m_pMemory = nullptr;
    } else if (rObject.m_pFile != nullptr) {
        std::fclose(rObject.m_pFile);
        rObject.m_pFile = nullptr;
    }
    rObject.m_dwPosition = 0;
}

DWORD CVH_NS_EngineIO::Read(CVH_NS_ScanData& rObject, void* pBuffer, DWORD dwCount) {
    if (rObject.m_dwPosition >= rObject.m_dwSize || pBuffer == nullptr)
        return 0;
    // The test above keeps this subtraction from wrapping. With size 100 and position 90, a
    // request for 20 bytes becomes 10.
    dwCount = std::min(dwCount, rObject.m_dwSize - rObject.m_dwPosition);
    if (dwCount == 0)
        return 0;
    DWORD dwDone = 0;
    if (rObject.m_bMemoryObject && rObject.m_pMemory != nullptr) {
        std::memcpy(pBuffer, rObject.m_pMemory + rObject.m_dwPosition, dwCount);
        dwDone = dwCount;
    } else if (!rObject.m_bMemoryObject && rObject.m_pFile != nullptr) {
        dwDone = static_cast<DWORD>(std::fread(pBuffer, 1, dwCount, rObject.m_pFile));
    }
    rObject.m_dwPosition += dwDone;
    return dwDone;
}

// Overwrites within the current size and never extends the object; SetSize has to make room first.
// The modified flag is set before any check, so a request that stores nothing counts too.
DWORD CVH_NS_EngineIO::Write(CVH_NS_ScanData& rObject, const void* pBuffer, DWORD dwCount) {
    rObject.m_bModified = 1;
    if (rObject.m_dwPosition >= rObject.m_dwSize || pBuffer == nullptr)
        return 0;
    dwCount = std::min(dwCount, rObject.m_dwSize - rObject.m_dwPosition);
    if (dwCount == 0)
        return 0;
    DWORD dwDone = 0;
    if (rObject.m_bMemoryObject && rObject.m_pMemory != nullptr) {
        std::memcpy(rObject.m_pMemory + rObject.m_dwPosition, pBuffer, dwCount);
        dwDone = dwCount;
    } else if (!rObject.m_bMemoryObject && rObject.m_pFile != nullptr) {
        // A stream switching from reading to writing must be positioned first.
        std::fseek(rObject.m_pFile, static_cast<long>(rObject.m_dwPosition), SEEK_SET);
        dwDone = static_cast<DWORD>(std::fwrite(pBuffer, 1, dwCount, rObject.m_pFile));
        // The C library allows a read to follow output on the same stream only after a flush or a
        // seek.
        std::fflush(rObject.m_pFile);
    }
    rObject.m_dwPosition += dwDone;
    return dwDone;
}

// A target at or past the size succeeds without touching the storage; Read and Write then return
// 0. If the storage is not open or the file seek fails, the position is parked at size + 1 to the
// same effect.
int CVH_NS_EngineIO::SeekTo(CVH_NS_ScanData& rObject, DWORD dwTarget) {
    if (dwTarget >= rObject.m_dwSize) {
        rObject.m_dwPosition = dwTarget;
        return 1;
    }
    if (rObject.m_bMemoryObject) {
        if (rObject.m_pMemory == nullptr) {
            rObject.m_dwPosition = rObject.m_dwSize + 1;
            return 0;
        }
    } else if (rObject.m_pFile == nullptr ||
               std::fseek(rObject.m_pFile, static_cast<long>(dwTarget), SEEK_SET) != 0) {
        rObject.m_dwPosition = rObject.m_dwSize + 1;
        return 0;
    }
    rObject.m_dwPosition = dwTarget;
    return 1;
}

int CVH_NS_EngineIO::SeekSet(CVH_NS_ScanData& rObject, DWORD dwOffset) {
    return SeekTo(rObject, dwOffset);
}

int CVH_NS_EngineIO::SeekCurrent(CVH_NS_ScanData& rObject, LONG lDistance) {
    // The sum is taken in 64 bits: position 10 with distance -20 gives -10 and fails instead of
    // wrapping to a huge offset.
    int64_t target = int64_t(rObject.m_dwPosition) + lDistance;
    if (target < 0) {
        rObject.m_dwPosition = rObject.m_dwSize + 1;
        return 0;
    }
    return SeekTo(rObject, static_cast<DWORD>(std::min<int64_t>(target, 0xFFFFFFFF)));
}

// Counts back from the end: size 100 and distance 10 give position 90. Distance 0, or one longer
// than the object, puts the position past the end and still reports success.
int CVH_NS_EngineIO::SeekEnd(CVH_NS_ScanData& rObject, DWORD dwDistance) {
    if (dwDistance == 0 || dwDistance > rObject.m_dwSize) {
        rObject.m_dwPosition = rObject.m_dwSize + 1;
        return 1;
    }
    return SeekTo(rObject, rObject.m_dwSize - dwDistance);
}

int CVH_NS_EngineIO::SetSize(CVH_NS_ScanData& rObject, DWORD dwNewSize) {
    if (dwNewSize < 2)
        rObject.m_bEmptied = 1;
    int iResult = 0;
    if (!rObject.m_bMemoryObject) {
        iResult = SetDiskSize(rObject, dwNewSize);
    } else if (dwNewSize > rObject.m_dwInitialSize && dwNewSize > rObject.m_dwSize) {
        // Reallocation may move the block, so the lock is given up first and the pointer fetched
        // anew.
        if (rObject.m_pMemory != nullptr)
            OSUnlockObject(rObject.m_hMemory);
        STATUS status = OSMemRealloc(rObject.m_hMemory, dwNewSize);
        rObject.m_pMemory = static_cast<BYTE*>(OSLockObject(rObject.m_hMemory));
        iResult = status == NOERROR && rObject.m_pMemory != nullptr ? 1 : 0;
        // Zeroing starts at the old logical size, so bytes left by an earlier cut go too: initial
        // size 100, cut to 40, then grown to 150 clears bytes 40 to 149.
        if (iResult)
            std::memset(rObject.m_pMemory + rObject.m_dwSize, 0, dwNewSize - rObject.m_dwSize);
    } else {
        // A cut, or growth within the initial size, needs no reallocation: the block only has to
        // be locked and the recorded size changes.
        if (rObject.m_pMemory == nullptr && rObject.m_hMemory != NULLHANDLE)
            rObject.m_pMemory = static_cast<BYTE*>(OSLockObject(rObject.m_hMemory));
        iResult = rObject.m_pMemory != nullptr ? 1 : 0;
    }
    if (iResult)
        rObject.m_dwSize = dwNewSize;
    rObject.m_bModified = 1;
    rObject.m_dwPosition = 0;
    return iResult;
}

// A memory object keeps its block and only drops its size to 0. If a file cannot be cut the object
// is closed, but both flags are set either way.
int CVH_NS_EngineIO::Empty(CVH_NS_ScanData& rObject) {
    int iResult = 1;
    if (rObject.m_bMemoryObject) {
        rObject.m_dwSize = 0;
    } else if (!SetDiskSize(rObject, 0)) {
        Close(rObject);
        iResult = 0;
    }
    rObject.m_bModified = 1;
    rObject.m_bEmptied = 1;
    return iResult;
}

int CVH_NS_EngineIO::SetDiskSize(CVH_NS_ScanData& rObject, DWORD dwNewSize) {
    // Closing the stream writes out its buffered data before the file is cut.
    if (rObject.m_pFile != nullptr)
        std::fclose(rObject.m_pFile);
    rObject.m_pFile = nullptr;
    const char* pszPath = rObject.m_strScanPath.GetNative();
    HANDLE hFile =
        CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return 0;
    LONG lHigh = 0;
    // Passing a high part makes Windows take the low 32 bits as unsigned, so a size of 0x80000000
    // is not read as a negative distance.
    BOOL bCut =
        SetFilePointer(hFile, static_cast<LONG>(dwNewSize), &lHigh, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        SetEndOfFile(hFile);
    CloseHandle(hFile);
    rObject.m_pFile = WinRtFopen(pszPath, "r+b");
    if (rObject.m_pFile == nullptr || !bCut)
        return 0;
    rObject.m_dwSize = dwNewSize;
    return 1;
}

int CVH_NS_EngineIO::GetDiskSize(CVH_NS_ScanData& rObject) {
    if (rObject.m_pFile == nullptr || std::fseek(rObject.m_pFile, 0, SEEK_END) != 0)
        return 0;
    long lSize = std::ftell(rObject.m_pFile);
    if (lSize < 0 || lSize > 0xFFFFFFFFL)
        return 0;
    rObject.m_dwSize = static_cast<DWORD>(lSize);
    return 1;
}

// Builds the names shown to the engine, while the file itself is still opened by its scan path.
// Scan path "C:/tmp/x1.tmp" with object name "docs/a.doc" gives the file name "a.doc" and the full
// name "C:\tmp\a.doc".
void CVH_NS_EngineIO::SetEngineNames(CVH_NS_ScanData& rObject) {
    auto isSlash = [](WCHAR ch) { return ch == u'/' || ch == u'\\'; };
    // The scan path's directory (up to and including its last separator, in backslashes) and file name.
    std::u16string_view path(rObject.m_strScanPath.GetWide(), rObject.m_strScanPath.GetLength());
    size_t slash = path.size();
    while (slash > 0 && !isSlash(path[slash - 1]))
        --slash;
    std::u16string directory(path.substr(0, slash));
    for (WCHAR& ch : directory)
        if (ch == u'/')
            ch = u'\\';
    std::u16string_view file = path.substr(slash);
    // The object's own name, without any directory part, takes the place of the file name.
    const CVH_UT_String& strName =
        rObject.m_wKind == 1 ? rObject.m_strOLEObjectName : rObject.m_strObjectName;
    if (!strName.IsEmpty()) {
        std::u16string_view name(strName.GetWide(), strName.GetLength());
        size_t nameSlash = name.size();
        while (nameSlash > 0 && !isSlash(name[nameSlash - 1]))
            --nameSlash;
        file = name.substr(nameSlash);
    }
    // A view carries no terminating null, so the name is copied into a string before c_str is
    // used.
    std::u16string fileName(file);
    rObject.m_strEngineFileName = fileName.c_str();
    directory += fileName;
    rObject.m_strEngineFullName = directory.c_str();
}

// The document-set file: the flat list of template records (document, item, value, type) that the
// configuration wizard writes its first configuration documents from.
#pragma once
#include "base/text/CVH_UT_String.h"
#include "winrt/wintypes.h"

#include <cstdint>
#include <vector>

// The 8-byte header: version, record count, an unused word.
struct CCWDocumentSetHeader {
    uint16_t wVersion;
    uint16_t wRecords;
    uint32_t dwUnused;
};
static_assert(sizeof(CCWDocumentSetHeader) == 8);

class CCWDocumentRecord {
  public:
    static constexpr uint32_t kFixedSize = 774;
    static constexpr uint32_t kFixedText = 256;

    // Versions 0 and 1 read the fixed form, 2 and 3 the counted form; dwBytes receives the bytes read.
    // A counted text longer than the bytes the file still holds is refused before anything is allocated.
    bool ReadRecord(HANDLE hFile, uint32_t& dwBytes, uint16_t wVersion);

    CCWDocumentRecord* m_pNext = nullptr;
    CCWDocumentRecord* m_pPrev = nullptr;
    uint32_t m_dwDocNameLength = 0;
    uint32_t m_dwItemNameLength = 0;
    uint32_t m_dwItemValueLength = 0;
    CVH_UT_String m_strDocName;
    CVH_UT_String m_strItemName;
    CVH_UT_String m_strItemValue;
    uint32_t m_dwDocNumber = 0;
    uint16_t m_wItemType = 0;

  private:
    bool ReadFixed(HANDLE hFile);
    bool ReadCounted(HANDLE hFile, uint32_t& dwBytes);
};

class CCWDocumentSetFile {
  public:
    CCWDocumentSetFile() = default;
    virtual ~CCWDocumentSetFile();
    CCWDocumentSetFile(const CCWDocumentSetFile&) = delete;
    CCWDocumentSetFile& operator=(const CCWDocumentSetFile&) = delete;

    // Reads the whole file; true only when every record the header counts was read.  The records read
    // before a failure stay in the list.
    bool Load(const WCHAR* pwszPath);
    CCWDocumentRecord* FirstRecord();
    CCWDocumentRecord* NextRecord();
    // Discards the records and starts an empty header of this version (0 to 3; others are refused).
    bool SetVersion(uint16_t wVersion);

    const CCWDocumentSetHeader* Header() const { return m_pHeader; }
    unsigned RecordCount() const;

    // How often and how long Load waits for a lock another process holds (tests shorten it).
    int m_nLockAttempts = 10;
    DWORD m_dwLockWaitMs = 1000;

  protected:
    void FreeRecords();

    CCWDocumentSetHeader* m_pHeader = nullptr;
    CCWDocumentRecord* m_pFirst = nullptr;
    CCWDocumentRecord* m_pLast = nullptr;
    CVH_UT_String m_strPath;
    CCWDocumentRecord* m_pCursor = nullptr;
};

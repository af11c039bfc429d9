// Reading the document-set file under a lock of its whole length.
#include "CCWDocumentSetFile.h"

#include "winrt/fileapi.h"
#include "winrt/kernel.h"

#include <cstring>
#include <string>

namespace {

// A short read counts as failure: at the end of a file ReadFile can succeed with fewer bytes than
// asked for, which only the count reveals.
bool ReadExactly(HANDLE hFile, void* pBuffer, DWORD dwCount) {
    DWORD dwRead = 0;
    return ReadFile(hFile, pBuffer, dwCount, &dwRead, nullptr) && dwRead == dwCount;
}

bool ReadDword(HANDLE hFile, uint32_t& dwValue) {
    unsigned char b[4];
    if (!ReadExactly(hFile, b, 4))
        return false;
    // Least significant byte first, so 01 02 00 00 gives 513. The top byte is widened to unsigned
    // before the shift, because a value of 0x80 or more would otherwise run into the sign bit of
    // an int.
    dwValue = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

// The bytes between the file pointer and the end.
uint64_t Remaining(HANDLE hFile) {
    LONG high = 0;
    // Moving by 0 from the current position changes nothing and returns where the pointer stands,
    // the high half through the second argument.
    DWORD low = SetFilePointer(hFile, 0, &high, FILE_CURRENT);
    DWORD sizeHigh = 0;
    DWORD sizeLow = GetFileSize(hFile, &sizeHigh);
    uint64_t pos = (static_cast<uint64_t>(high) << 32) | low;
    uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    return size > pos ? size - pos : 0;
}

// A counted UTF-16 text: it ends at its first zero character or after L/2 characters.
bool ReadCountedText(HANDLE hFile, uint32_t& dwLength, CVH_UT_String& rText) {
    // The length counts bytes, not characters, and is compared with what is left after the four
    // length bytes just read.
    if (!ReadDword(hFile, dwLength) || dwLength > Remaining(hFile))
        return false;
    std::string bytes(dwLength, '\0');
    if (dwLength && !ReadExactly(hFile, bytes.data(), dwLength))
        return false;
    std::u16string text;
    // Two bytes make one character, low byte first. An odd last byte is dropped: a length of 5
    // gives at most two characters. All bytes were already read, so stopping at a zero leaves the
    // file pointer at the next field.
    for (uint32_t i = 0; i + 1 < dwLength; i += 2) {
        char16_t ch = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (ch == 0)
            break;
        text += ch;
    }
    rText = text.c_str();
    return true;
}

// An 8-bit field ends at its first zero byte or at the field's end.
void FixedText(const unsigned char* pField, CVH_UT_String& rText) {
    // The extra byte holds a terminator for a field that fills all 256 bytes without a zero.
    char buffer[CCWDocumentRecord::kFixedText + 1];
    std::memcpy(buffer, pField, CCWDocumentRecord::kFixedText);
    buffer[CCWDocumentRecord::kFixedText] = 0;
    rText = buffer;
}

} // namespace

// On failure dwBytes stays 0, since both forms set it only after their last read has succeeded;
// the record may by then hold some of its fields.
bool CCWDocumentRecord::ReadRecord(HANDLE hFile, uint32_t& dwBytes, uint16_t wVersion) {
    dwBytes = 0;
    if (wVersion <= 1) {
        if (!ReadFixed(hFile))
            return false;
        dwBytes = kFixedSize;
        return true;
    }
    if (wVersion <= 3)
        return ReadCounted(hFile, dwBytes);
    return false;
}

// The layout is three texts of 256 bytes, a 4-byte number and a 2-byte type: 768 + 4 + 2 = 774,
// which is kFixedSize. The three length members are not touched in this form.
bool CCWDocumentRecord::ReadFixed(HANDLE hFile) {
    unsigned char record[kFixedSize];
    if (!ReadExactly(hFile, record, kFixedSize))
        return false;
    FixedText(record, m_strDocName);
    FixedText(record + kFixedText, m_strItemName);
    FixedText(record + 2 * kFixedText, m_strItemValue);
    const unsigned char* tail = record + 3 * kFixedText;
    m_dwDocNumber = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<uint32_t>(tail[3]) << 24);
    m_wItemType = static_cast<uint16_t>(tail[4] | (tail[5] << 8));
    return true;
}

bool CCWDocumentRecord::ReadCounted(HANDLE hFile, uint32_t& dwBytes) {
    if (!ReadCountedText(hFile, m_dwDocNameLength, m_strDocName) ||
        !ReadCountedText(hFile, m_dwItemNameLength, m_strItemName) ||
        !ReadCountedText(hFile, m_dwItemValueLength, m_strItemValue) || !ReadDword(hFile, m_dwDocNumber))
        return false;
    unsigned char type[2];
    if (!ReadExactly(hFile, type, 2))
        return false;
    m_wItemType = static_cast<uint16_t>(type[0] | (type[1] << 8));
    // The 18 bytes are the three 4-byte lengths, the 4-byte document number and the 2-byte type.
    // Texts of 8, 6 and 4 bytes thus make a record of 36.
    dwBytes = m_dwDocNameLength + m_dwItemNameLength + m_dwItemValueLength + 18;
    return true;
}

CCWDocumentSetFile::~CCWDocumentSetFile() {
    FreeRecords();
    delete m_pHeader;
}

// The list owns its records, so pointers handed out by FirstRecord and NextRecord die here. The
// next pointer is saved before its record is deleted, and m_pFirst is null once the loop ends.
void CCWDocumentSetFile::FreeRecords() {
    while (m_pFirst) {
        CCWDocumentRecord* pNext = m_pFirst->m_pNext;
        delete m_pFirst;
        m_pFirst = pNext;
    }
    m_pLast = m_pCursor = nullptr;
}

// A refused version changes nothing: the check comes before the old records and header are
// dropped.
bool CCWDocumentSetFile::SetVersion(uint16_t wVersion) {
    if (wVersion > 3)
        return false;
    FreeRecords();
    delete m_pHeader;
    m_pHeader = new CCWDocumentSetHeader{wVersion, 0, 0};
    return true;
}

unsigned CCWDocumentSetFile::RecordCount() const {
    unsigned n = 0;
    for (const CCWDocumentRecord* p = m_pFirst; p; p = p->m_pNext)
        ++n;
    return n;
}

CCWDocumentRecord* CCWDocumentSetFile::FirstRecord() {
    m_pCursor = m_pFirst;
    return m_pCursor;
}

// At the end the cursor becomes null and stays null until FirstRecord is called again. Load leaves
// it null too, so a walk has to begin with FirstRecord.
CCWDocumentRecord* CCWDocumentSetFile::NextRecord() {
    if (m_pCursor)
        m_pCursor = m_pCursor->m_pNext;
    return m_pCursor;
}

bool CCWDocumentSetFile::Load(const WCHAR* pwszPath) {
    if (!pwszPath || !*pwszPath)
        return false;
    // Drops the records of an earlier load and allocates the header that the file's first 8 bytes
    // are read into; the 2 is then replaced by the file's version. A null or empty path returns
    // earlier and leaves the old list.
    SetVersion(2);
    m_strPath = pwszPath;
    // Other processes may open the file as well, so exclusion rests on the lock taken below and
    // not on the share mode.
    HANDLE hFile = CreateFileW(pwszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    DWORD sizeHigh = 0;
    DWORD sizeLow = GetFileSize(hFile, &sizeHigh);
    // An empty file has nothing to lock; its header read fails below.
    DWORD lockLow = sizeLow || sizeHigh ? sizeLow : 1;
    bool bLocked = false;
    // LockFile returns at once when the range is taken, hence the retries. No wait follows the
    // last attempt: 10 attempts at 1000 ms sleep 9 times, about 9 seconds.
    for (int attempt = 0; attempt < m_nLockAttempts && !bLocked; ++attempt) {
        bLocked = LockFile(hFile, 0, 0, lockLow, sizeHigh);
        if (!bLocked && attempt + 1 < m_nLockAttempts)
            Sleep(m_dwLockWaitMs);
    }
    if (!bLocked) {
        CloseHandle(hFile);
        return false;
    }
    // The header is copied straight into the structure, which relies on its asserted size of 8
    // bytes and on the machine's byte order.
    bool bOk = ReadExactly(hFile, m_pHeader, sizeof(CCWDocumentSetHeader));
    for (unsigned i = 0; bOk && i < m_pHeader->wRecords; ++i) {
        auto* pRecord = new CCWDocumentRecord;
        uint32_t dwBytes = 0;
        if (!pRecord->ReadRecord(hFile, dwBytes, m_pHeader->wVersion)) {
            // The record is not linked yet, so FreeRecords would never reach it.
            delete pRecord;
            bOk = false;
            break;
        }
        // Appending at the tail keeps file order, which the folding into documents depends on.
        pRecord->m_pPrev = m_pLast;
        (m_pLast ? m_pLast->m_pNext : m_pFirst) = pRecord;
        m_pLast = pRecord;
    }
    UnlockFile(hFile, 0, 0, lockLow, sizeHigh);
    CloseHandle(hFile);
    return bOk;
}

// Reader of messages.drv.  The file is open only during one operation, so that it may be replaced
// while a task runs; every read is bounded by the file itself, so a corrupt file fails cleanly.
#include "CVH_UT_Messages.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <cstring>
#include "CVH_UT_Cache.h"
#include "vhDebug.h"

namespace {

// Looks up texts by number, and checksum values by name, in a scrambled file. The constructor runs
// ReadMessageFile, which checks the file, derives the key and remembers where the sections start.
// A later lookup opens the file, lets EnsureIndexed confirm or rebuild that index, walks the
// records from the start of a section and closes the file again. Bytes past the plain header must
// come through MY_fread, which applies m_Key. GetMessage asks the cache, if there is one, before
// touching the file.
constexpr size_t kTextBuffer = 256; // a text has at most 254 bytes

// Low byte first, whatever the byte order of the host: 0x34 0x12 gives 0x34 | 0x1200 = 0x1234.
WORD LittleWord(const BYTE* p) {
    return (WORD)(p[0] | (p[1] << 8));
}

} // namespace

CVH_UT_Messages::CVH_UT_Messages(CVH_UT_String strPath, WORD wProgramCode, WORD wCacheSize, BOOL bHeldOpen)
    : m_iStatus(MSGFILE_CANNOT_OPEN), m_strPath(strPath), m_bHeldOpen(bHeldOpen), m_wCacheSize(wCacheSize),
      m_wProgramCode(wProgramCode) {
    // A failure is kept as the status, not thrown. Unless the file is held open elsewhere, the
    // next request tries to index again, so a file that appears later is still picked up.
    m_iStatus = ReadMessageFile(wProgramCode);
    if (m_wCacheSize != 0) {
        m_pCache = std::make_unique<CVH_UT_Cache>(m_wCacheSize);
    }
}

CVH_UT_Messages::~CVH_UT_Messages() {
    FileClose();
}

// An open stream is kept as it is. With m_bHeldOpen nothing is opened; the result tells whether
// there is a stream.
BOOL CVH_UT_Messages::FileOpen() {
    if (m_bHeldOpen) {
        return m_pFile != nullptr;
    }
    if (m_pFile == nullptr) {
        m_pFile = std::fopen(m_strPath.GetNative(), "rb");
    }
    if (m_pFile == nullptr) {
        m_iStatus = MSGFILE_CANNOT_OPEN;
        return FALSE;
    }
    return TRUE;
}

// Without a stream this does nothing, so callers may use it after ReadMessageFile has already
// closed the file. The pointer is reset because FileOpen takes a non-null one for an open file.
void CVH_UT_Messages::FileClose() {
    if (m_bHeldOpen || m_pFile == nullptr) {
        return;
    }
    std::fclose(m_pFile);
    m_pFile = nullptr;
}

off_t CVH_UT_Messages::FileSize() {
    struct stat info;
    return m_pFile != nullptr && fstat(fileno(m_pFile), &info) == 0 ? info.st_size : -1;
}

// Seeking past the end succeeds; a bad offset shows in the read that follows, which comes up
// short.
BOOL CVH_UT_Messages::SeekTo(DWORD dwOffset) {
    return m_pFile != nullptr && fseeko(m_pFile, (off_t)dwOffset, SEEK_SET) == 0;
}

// The key entry depends on the absolute file position, so a read may start anywhere or be split
// without changing the decoded bytes.
size_t CVH_UT_Messages::MY_fread(void* pBuffer, size_t size, size_t count, FILE* pFile) {
    if (pFile == nullptr || size == 0 || count == 0) {
        return 0;
    }
    off_t position = ftello(pFile);
    if (position < 0) {
        return 0;
    }
    size_t read = std::fread(pBuffer, 1, size * count, pFile);
    BYTE* pBytes = static_cast<BYTE*>(pBuffer);
    for (size_t i = 0; i < read; ++i) {
        off_t at = position + (off_t)i;
        // With MSGFILE_PLAIN_SIZE at 50, reading 4 bytes from position 48 leaves the first two
        // alone and decodes the two at 50 and 51.
        if (at >= MSGFILE_PLAIN_SIZE) {
            pBytes[i] ^= m_Key[at % MSGFILE_KEY_SIZE];
        }
    }
    m_dwKeyPosition = (DWORD)((position + (off_t)read) % MSGFILE_KEY_SIZE);
    // Whole items, as fread counts them: 10 bytes of 6-byte items give 1, and a single record that
    // is cut off gives 0.
    return read / size;
}

// Sums decoded bytes, so m_Key must be derived first. The sum wraps at 16 bits: 0xFFFF + 2 becomes
// 1.
WORD CVH_UT_Messages::GetMessageChecksum() {
    if (m_pFile == nullptr) {
        return 0;
    }
    off_t saved = ftello(m_pFile);
    WORD wSum = 0;
    if (SeekTo(MSGFILE_PLAIN_SIZE)) {
        BYTE block[MSGFILE_BLOCK_SIZE];
        size_t n;
        while ((n = MY_fread(block, 1, sizeof(block), m_pFile)) > 0) {
            for (size_t i = 0; i < n; ++i) {
                wSum = (WORD)(wSum + block[i]);
            }
        }
    }
    // The loop ran to the end of the file; flag and position are put back for the caller's next
    // read.
    std::clearerr(m_pFile);
    if (saved >= 0) {
        fseeko(m_pFile, saved, SEEK_SET);
    }
    return wSum;
}

int CVH_UT_Messages::ReadMessageFile(WORD wProgramCode) {
    // Not valid again until the last step, so after an early return EnsureIndexed does not accept
    // the old index.
    m_bIndexed = FALSE;
    if (!FileOpen()) {
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "Unable to open %s resource file", m_strPath.GetNative());
        return MSGFILE_CANNOT_OPEN;
    }

    BYTE header[MSGFILE_PLAIN_SIZE];
    if (!SeekTo(0) || std::fread(header, 1, sizeof(header), m_pFile) != sizeof(header)) {
        FileClose();
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "%s Is An Invalid Header", m_strPath.GetNative());
        return MSGFILE_BAD_BANNER;
    }
    char szBanner[MSGFILE_BANNER_SIZE + 1];
    std::memcpy(szBanner, header, MSGFILE_BANNER_SIZE);
    szBanner[MSGFILE_BANNER_SIZE] = '\0';
    if (CVH_UT_String(szBanner) != CVH_UT_String(MSGFILE_BANNER)) {
        FileClose();
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "%s Is An Invalid Header", m_strPath.GetNative());
        return MSGFILE_BAD_BANNER;
    }

    WORD wSeed = LittleWord(&header[MSGFILE_SEED_OFFSET]);
    // The seed serves twice: it yields the key and must equal the sum of the decoded bytes. Damage
    // normally shows here, before offsets from the file are used.
    m_wKeyState = MsgFileDeriveKey(wSeed, m_Key);
    if (GetMessageChecksum() != wSeed) {
        FileClose();
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "Invalid Checksum");
        return MSGFILE_BAD_CHECKSUM;
    }

    // The header fields: a file too short to hold them cannot hold a directory either.
    BYTE fields[6];
    BYTE pointers[8];
    if (!SeekTo(MSGFILE_WORDS_OFFSET) || MY_fread(fields, sizeof(fields), 1, m_pFile) != 1 ||
        !SeekTo(MSGFILE_DIRECTORY_PTR) || MY_fread(pointers, sizeof(pointers), 1, m_pFile) != 1) {
        FileClose();
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "%s Is An Invalid Header", m_strPath.GetNative());
        return MSGFILE_BAD_DIRECTORY;
    }
    m_wWord1 = LittleWord(&fields[0]);
    m_wWord2 = LittleWord(&fields[2]);
    // Two bytes become one decimal number: 7 and 5 give 7 * 100 + 5 = 705.
    m_wVersion = (WORD)(fields[4] * 100 + fields[5]);
    // Low word first: 0x1234 and 0x0001 give 0x00011234.
    DWORD dwDirectory = LittleWord(&pointers[0]) | ((DWORD)LittleWord(&pointers[2]) << 16);
    DWORD dwChecksums = LittleWord(&pointers[4]) | ((DWORD)LittleWord(&pointers[6]) << 16);

    BOOL bExtra = FALSE;
    BOOL bProgram = FALSE;
    DWORD dwExtra = 0;
    DWORD dwProgram = 0;
    if (!SeekTo(dwDirectory)) {
        FileClose();
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "Invalid Directory");
        return MSGFILE_BAD_DIRECTORY;
    }
    // The end marker must be met; running out of file first is an error. Decoded bytes go straight
    // into the struct, so its layout has to match the record in the file.
    for (;;) {
        MSGFILE_DIRENTRY entry;
        if (MY_fread(&entry, sizeof(entry), 1, m_pFile) != 1) {
            FileClose();
            vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "Invalid Directory");
            return MSGFILE_BAD_DIRECTORY;
        }
        if (entry.wCode == MSGFILE_END_OF_DIRECTORY) {
            break;
        }
        // The first entry of a code wins and later duplicates are ignored. One entry can serve as
        // both sections when the program code equals MSGFILE_CODE_EXTRA.
        if (entry.wCode == MSGFILE_CODE_EXTRA && !bExtra) {
            bExtra = TRUE;
            dwExtra = entry.dwOffset;
        }
        if (entry.wCode == wProgramCode && !bProgram) {
            bProgram = TRUE;
            dwProgram = entry.dwOffset;
        }
    }
    // Needs the open stream, hence before FileClose.
    off_t size = FileSize();
    FileClose();
    if (!bExtra || !bProgram) {
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "Invalid Program");
        return MSGFILE_NO_PROGRAM;
    }
    m_dwExtraSection = dwExtra;
    m_dwProgramSection = dwProgram;
    m_dwChecksumTable = dwChecksums;
    m_wProgramCode = wProgramCode;
    m_wSeed = wSeed;
    m_FileSize = size;
    m_bIndexed = TRUE;
    return MSGFILE_VALID;
}

// Expects an open file. After TRUE it is open and matches the offsets and key; after FALSE it may
// be open or closed, and callers call FileClose either way.
BOOL CVH_UT_Messages::EnsureIndexed() {
    if (m_bHeldOpen) {
        return m_bIndexed;
    }
    BYTE header[MSGFILE_PLAIN_SIZE];
    // Equal size and seed count as the same file, which spares summing it for each request.
    if (m_bIndexed && FileSize() == m_FileSize && SeekTo(0) &&
        std::fread(header, 1, sizeof(header), m_pFile) == sizeof(header) &&
        LittleWord(&header[MSGFILE_SEED_OFFSET]) == m_wSeed) {
        return TRUE;
    }
    // Not the file that was indexed: index the one that is there now.
    FileClose();
    m_iStatus = ReadMessageFile(m_wProgramCode);
    // ReadMessageFile has closed the file, so it is opened again for the caller.
    return m_iStatus == MSGFILE_VALID && FileOpen();
}

// A record is a length byte and that many text bytes. Length 0 is an empty text, not an end, and
// still takes up a number. pszText needs room for the terminator as well.
BOOL CVH_UT_Messages::ReadRecord(char* pszText, BYTE* pbyLength) {
    BYTE byLength;
    if (MY_fread(&byLength, 1, 1, m_pFile) != 1 || byLength == MSGFILE_END_OF_SECTION) {
        return FALSE;
    }
    if (byLength > 0 && MY_fread(pszText, byLength, 1, m_pFile) != 1) {
        return FALSE;
    }
    pszText[byLength] = '\0';
    *pbyLength = byLength;
    return TRUE;
}

void CVH_UT_Messages::SetNative(CVH_UT_String* pOut, const char* pszText) {
    char* pszBuffer = pOut->GetNativeBuffer((UINT)kTextBuffer);
    if (pszBuffer == nullptr) {
        return;
    }
    std::strncpy(pszBuffer, pszText, kTextBuffer - 1);
    pszBuffer[kTextBuffer - 1] = '\0';
    pOut->ReleaseNativeBuffer();
}

int CVH_UT_Messages::GetMessage(CVH_UT_String* pOut, WORD wNumber) {
    if (pOut == nullptr) {
        return -1;
    }
    if (m_pCache) {
        int iCached = m_pCache->Lookup(wNumber, pOut);
        if (iCached >= 0) {
            return iCached;
        }
    }
    pOut->Empty();
    if (!FileOpen()) {
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "Unable to open %s resource file", m_strPath.GetNative());
        return -1;
    }
    if (!EnsureIndexed()) {
        FileClose();
        return -1;
    }
    // Records hold no numbers; these follow from their order. For 0x8002 counting starts at 0x8000
    // in the extra section and stops at the third record.
    BOOL bExtra = wNumber >= MSGFILE_EXTRA_FIRST;
    DWORD dwIndex = bExtra ? MSGFILE_EXTRA_FIRST : 0;
    char szText[kTextBuffer];
    BYTE byLength = 0;
    BOOL bFound = FALSE;
    if (SeekTo(bExtra ? m_dwExtraSection : m_dwProgramSection)) {
        while (ReadRecord(szText, &byLength)) {
            if (dwIndex == wNumber) {
                bFound = TRUE;
                break;
            }
            ++dwIndex;
        }
    }
    FileClose();
    if (!bFound) {
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "Message %u not found in %s", (unsigned)wNumber,
                m_strPath.GetNative());
        return -1;
    }
    SetNative(pOut, szText);
    // The length of what the string holds: a corrupt text may stop at a 0 byte or not convert.
    int iLength = (int)std::strlen(pOut->GetNative());
    // An empty text returns 0 and is not cached. Lookup has already missed, so Add skips its own
    // search.
    if (m_pCache && iLength > 0) {
        m_pCache->Add(wNumber, *pOut, (BYTE)iLength, TRUE);
    }
    return iLength;
}

// Texts go in by rising number, so with 10 cache entries and 30 non-empty texts the last 10
// remain.
void CVH_UT_Messages::PreLoad(WORD wFirst, WORD wLast) {
    if (wLast < wFirst || !m_pCache) {
        return;
    }
    DWORD dwSection;
    DWORD dwIndex;
    // A range across both sections, such as 5 to 0x9000, loads nothing. dwIndex also records the
    // choice: 0 means the program's section when dwSection is set again below.
    if (wLast <= 0x7FFF) {
        dwSection = m_dwProgramSection;
        dwIndex = 0;
    } else if (wFirst >= 0x7FFF) {
        dwSection = m_dwExtraSection;
        dwIndex = MSGFILE_EXTRA_FIRST;
    } else {
        return;
    }
    if (!FileOpen()) {
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "Unable to open %s resource file", m_strPath.GetNative());
        return;
    }
    if (!EnsureIndexed()) {
        FileClose();
        return;
    }
    // A re-index may have moved the sections.
    dwSection = dwIndex == 0 ? m_dwProgramSection : m_dwExtraSection;
    char szText[kTextBuffer];
    BYTE byLength = 0;
    if (SeekTo(dwSection)) {
        // Records vary in length, so those before wFirst are read and passed over. As a DWORD,
        // dwIndex can reach 0x10000 and end the loop when wLast is 0xFFFF.
        while (dwIndex <= wLast && ReadRecord(szText, &byLength)) {
            if (dwIndex >= wFirst && byLength > 0) {
                CVH_UT_String strText;
                SetNative(&strText, szText);
                size_t length = std::strlen(strText.GetNative());
                if (length > 0) {
                    m_pCache->Add(dwIndex, strText, (BYTE)length, TRUE);
                }
            }
            ++dwIndex;
        }
    }
    FileClose();
}

DWORD CVH_UT_Messages::GetChecksum(const char* pszName) {
    DWORD dwValue = 0;
    BOOL bFound = FALSE;
    if (pszName != nullptr && FileOpen()) {
        if (EnsureIndexed() && SeekTo(m_dwChecksumTable)) {
            MSGFILE_CHECKSUM record;
            // Without the BYTE cast, a marker of 0x80 or more would not compare equal where char
            // is signed.
            while (MY_fread(&record, sizeof(record), 1, m_pFile) == 1 &&
                   (BYTE)record.szName[0] != MSGFILE_END_OF_CHECKSUMS) {
                // A name may fill its field without a terminator, so it is compared from a copy
                // one byte longer.
                char szName[sizeof(record.szName) + 1];
                std::memcpy(szName, record.szName, sizeof(record.szName));
                szName[sizeof(record.szName)] = '\0';
                if (strcasecmp(szName, pszName) == 0) {
                    dwValue = record.dwValue;
                    bFound = TRUE;
                    break;
                }
            }
        }
        FileClose();
    }
    // The flag decides, since a listed value may itself be 0. A null name or an unopened file ends
    // here too, with the same status.
    if (!bFound) {
        vhTrace(CVH_UT_MESSAGES, DBG_ERROR, "Checksum %s not found", pszName != nullptr ? pszName : "(null)");
        m_iStatus = MSGFILE_BAD_CHECKSUM;
    }
    return dwValue;
}

// Reader of one program's part of the message-text file messages.drv: checks its banner, checksum
// and directory, and returns the text of a message number, optionally through a cache of texts.
#pragma once
#include <sys/types.h>
#include <cstdio>
#include <memory>
#include "notesrt/global.h"
#include "CVH_UT_MsgFileFormat.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Cache;

// Status of a reader and results of ReadMessageFile.
#define MSGFILE_VALID (-2)
#define MSGFILE_CANNOT_OPEN (-1)
#define MSGFILE_BAD_BANNER 0
#define MSGFILE_BAD_DIRECTORY 1 // a directory record cannot be read, or the file ends before its end
#define MSGFILE_NO_PROGRAM 2    // no section for the program, or none for program code 0
#define MSGFILE_BAD_CHECKSUM 3

class CVH_UT_Messages {
  public:
    // Reads and indexes the file at once; GetStatus tells whether that succeeded.  A cache size of 0
    // turns caching off.  bHeldOpen: the file is opened and closed by someone else.
    CVH_UT_Messages(CVH_UT_String strPath, WORD wProgramCode, WORD wCacheSize, BOOL bHeldOpen);
    virtual ~CVH_UT_Messages();
    CVH_UT_Messages(const CVH_UT_Messages&) = delete;
    CVH_UT_Messages& operator=(const CVH_UT_Messages&) = delete;

    // MSGFILE_VALID when the file was read and validated, else the failure code.
    int GetStatus() const { return m_iStatus; }

    // Opens, checks and indexes the file, and closes it again.
    int ReadMessageFile(WORD wProgramCode);
    // The text of a number in pOut and its length in bytes; -1 (pOut empty) when the number has no
    // record or the file cannot be read.  Numbers from 0x8000 on are in the section of program code 0.
    int GetMessage(CVH_UT_String* pOut, WORD wNumber);
    // Reads the texts numbered wFirst to wLast into the cache (one section only).
    void PreLoad(WORD wFirst, WORD wLast);
    // The checksum table's value of the name (compared without regard to case); 0 and status 3
    // when there is none.
    DWORD GetChecksum(const char* pszName);
    // Block read that descrambles every byte with the key entry of its file position.
    size_t MY_fread(void* pBuffer, size_t size, size_t count, FILE* pFile);
    // 16-bit sum of the plain bytes from offset 50 to the end; the file position is kept.
    WORD GetMessageChecksum();
    BOOL FileOpen();
    void FileClose();

  private:
    // An open file that is no longer the one indexed (another seed or size: replaced since) is
    // indexed again.
    BOOL EnsureIndexed();
    BOOL SeekTo(DWORD dwOffset);
    off_t FileSize();
    // Reads one text record; FALSE at the end of the section or of the file.
    BOOL ReadRecord(char* pszText, BYTE* pbyLength);
    static void SetNative(CVH_UT_String* pOut, const char* pszText);

    int m_iStatus;
    CVH_UT_String m_strPath;
    FILE* m_pFile = nullptr;
    WORD m_wWord1 = 0;
    WORD m_wWord2 = 0;
    WORD m_wVersion = 0;
    BOOL m_bHeldOpen;
    DWORD m_dwExtraSection = 0;
    DWORD m_dwProgramSection = 0;
    DWORD m_dwChecksumTable = 0;
    std::unique_ptr<CVH_UT_Cache> m_pCache;
    WORD m_wCacheSize;
    BYTE m_Key[MSGFILE_KEY_SIZE] = {};
    WORD m_wKeyState = 0;
    DWORD m_dwKeyPosition = 0;
    // What the index was built from, to notice a replaced file.
    WORD m_wProgramCode;
    WORD m_wSeed = 0;
    off_t m_FileSize = 0;
    BOOL m_bIndexed = FALSE;
};

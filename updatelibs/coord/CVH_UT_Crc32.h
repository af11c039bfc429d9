// CRC-32 of buffers and whole files, as the update checks compare them: reflected, polynomial
// 0xEDB88320, from a start value that the caller gives and without a final inversion.
#pragma once
#include "notesrt/global.h"

class CVH_UT_Crc32 {
  public:
    CVH_UT_Crc32() = default;
    virtual ~CVH_UT_Crc32() {}

    // The CRC after the bytes; a length of 0 gives the start value.
    static DWORD Update(DWORD dwStart, const void* pData, DWORD dwLength);
    // The fold that ComputeFile goes through.
    virtual DWORD UpdateCrc(const void* pData, DWORD dwLength, DWORD dwStart);
    // 0 with the CRC of the whole file in *pdwResult, or the system error code.  The file is opened
    // without sharing and mapped whole, read-only (an empty file cannot be mapped: ERROR_FILE_INVALID).
    static DWORD ComputeFile(CVH_UT_Crc32* pCrc, const char* pszPath, DWORD* pdwResult, DWORD dwStart);
};

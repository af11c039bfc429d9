// The download helper of an update job: fetches the files of an update package one at a time
// through the download library, notes the newest incremental update among them, and reads the
// signature version that the package's scan.dat carries.
#pragma once
#include "notesrt/global.h"
#include "CVH_UT_Crc32.h"
#include "CVH_UT_String.h"

// The download library's single-file download (file name, target directory; native texts):
// 0 when the file was fetched into the directory, else the library's error code.
typedef int (*ULKA_DOWNLOADSPECIFICFILE)(const char* pszFileName, const char* pszTargetDirectory);

// The size of the path buffer that FetchFile fills.
inline constexpr DWORD DOWNLOADHELPER_PATH_SIZE = 260;

class CVH_UT_DownloadHelper : public CVH_UT_Crc32 {
  public:
    // A null download function throws CVH_UT_Exception(VHERR_MISSING_ARGUMENT).
    explicit CVH_UT_DownloadHelper(ULKA_DOWNLOADSPECIFICFILE pfnDownload);
    ~CVH_UT_DownloadHelper() override;
    CVH_UT_DownloadHelper(const CVH_UT_DownloadHelper&) = delete;
    CVH_UT_DownloadHelper& operator=(const CVH_UT_DownloadHelper&) = delete;

    DWORD UpdateCrc(const void* pData, DWORD dwLength, DWORD dwStart) override;
    // The little-endian number at byte offset 69 of "scan.dat" in the package directory; 0 when the
    // file cannot be opened or is shorter than 73 bytes.
    virtual DWORD GetScanDatValue();
    // Fetches the file under its name in lower case into the work directory and writes its local
    // path (backslashes) into the buffer of DOWNLOADHELPER_PATH_SIZE bytes: 0, or 1 when the
    // download failed or the path would not fit (nothing is fetched then, the buffer is unchanged).
    virtual int FetchFile(const char* pszFileName, char* pszPath);

    // Each directory with backslashes and without a trailing separator.
    void SetDirectories(const CVH_UT_String& strPackageDirectory, const CVH_UT_String& strWorkDirectory);
    // FALSE, leaving the string as it is, while no incremental update has been fetched.
    BOOL GetResultVersion(CVH_UT_String* pstrVersion) const;

  private:
    void NoteIncrementalVersion(const char* pszLowerName);

    CVH_UT_String m_strPackageDirectory;
    CVH_UT_String m_strWorkDirectory;
    CVH_UT_String m_strNewestVersion;
    ULKA_DOWNLOADSPECIFICFILE m_pfnDownload;
};

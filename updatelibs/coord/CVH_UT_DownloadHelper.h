// The download helper of an update job: fetches the files of an update package one at a time
// through the download library, reads the signature version that the package's scan.dat carries,
// and keeps the version that the last patch applied leads to.
#pragma once
#include <functional>
#include <string>
#include "notesrt/global.h"
#include "CVH_UT_BlockList.h"
#include "base/text/CVH_UT_String.h"

// The download library's single-file download (file name, target directory; native texts):
// 0 when the file was fetched into the directory, else the library's error code.
typedef int (*ULKA_DOWNLOADSPECIFICFILE)(const char* pszFileName, const char* pszTargetDirectory);

// The size of the path buffer that FetchFile fills.
inline constexpr DWORD DOWNLOADHELPER_PATH_SIZE = 260;

class CVH_UT_DownloadHelper : public CVH_UT_BlockList {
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
    DWORD GetCurrentVersion() override { return GetScanDatValue(); }
    // Fetches the file under its name in lower case into the work directory and writes its local
    // path (backslashes) into the buffer of DOWNLOADHELPER_PATH_SIZE bytes: 0, or 1 when the
    // download failed or the path would not fit (nothing is fetched then, the buffer is unchanged).
    int FetchFile(const char* pszFileName, char* pszPath) override;
    // Fetches "<name>.sig" beside the file and has the check given judge the file (its path with
    // forward slashes): 0 when it passes; 1 without a check.
    int VerifyFetchedFile(const char* pszFileName, const char* pszPath) override;
    // Null until the directories are set.
    const char* GetWorkDirectory() override {
        return m_strWorkNative.empty() ? nullptr : m_strWorkNative.c_str();
    }
    const char* GetSourceDirectory() override {
        return m_strPackageNative.empty() ? nullptr : m_strPackageNative.c_str();
    }
    void OnProgress(DWORD, DWORD) override {}
    // The reached version becomes that of the patch ("xxxxNNNN.UPD": NNNN).
    void OnPatchApplied(const char* pszPatchName) override;
    // The number at offset 69 of scan.dat in the work directory, where the patches were applied.
    DWORD GetWorkVersion();
    void SetFileCheck(std::function<bool(const std::string& strPath)> check) {
        m_FileCheck = std::move(check);
    }

    // Each directory with backslashes and without a trailing separator.
    void SetDirectories(const CVH_UT_String& strPackageDirectory, const CVH_UT_String& strWorkDirectory);
    // FALSE, leaving the string as it is, while no patch has been applied.
    BOOL GetResultVersion(CVH_UT_String* pstrVersion) const;

  private:
    DWORD ScanDatValue(const CVH_UT_String& strDirectory);

    CVH_UT_String m_strPackageDirectory;
    CVH_UT_String m_strWorkDirectory;
    std::string m_strPackageNative;
    std::string m_strWorkNative;
    CVH_UT_String m_strNewestVersion;
    std::function<bool(const std::string& strPath)> m_FileCheck;
    ULKA_DOWNLOADSPECIFICFILE m_pfnDownload;
};

// What the configuration wizard knows of the installation: the Domino directory, the servers and
// data directories of a single server or of every partition, read from the product's registry key,
// and the replace request of the on-access page.
#pragma once
#include "notesrt/nsfdata.h"
#include "update/CCWDatabaseUpd.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kCWProductKey = "SOFTWARE\\Kelvara Group\\Vorholt for Lotus Domino";

class CCWInstallation : public ICWReplaceRequest {
  public:
    // Reads the product key of winrt's registry; the installed flag tells whether one was found.
    void GetVorholtInstalledInformation();
    bool IsInstalled() const { return m_bInstalled; }
    bool IsPartitioned() const { return m_bPartitioned; }
    void SetPartitioned(bool bPartitioned) { m_bPartitioned = bPartitioned; }
    int32_t PartitionCount() const { return m_nPartitions; }

    std::string GetDataDirectory(int n) const;
    std::string GetServerName(int n) const;
    std::string GetServerNamesText() const;
    std::string GetDataDirectoriesText() const;
    void SetDataDirectories(const std::string& strText);
    void SetServerNames(const std::string& strText);
    void SetDominoDirectory(const std::string& strDirectory) { m_strDominoDirectory = strDirectory; }
    const std::string& DominoDirectory() const { return m_strDominoDirectory; }
    std::string GetDocumentSetFilePath() const;
    // The anti-virus configuration database of partition n: the one its notes.ini names
    // (TALVEX_DBDIRECTORY, TALVEX_VHX_CONFIGDB), as the tasks open it, else Talvex\VHX53_Config.nsf.
    std::string GetConfigDatabasePath(int n) const;

    void SetExistingOnAccessNoteId(NOTEID id) { m_existingNoteId = id; }
    NOTEID GetExistingOnAccessNoteId() const override { return m_existingNoteId; }
    void SetReplaceExisting(bool bReplace) { m_bReplaceExisting = bReplace; }
    bool ShouldReplaceExisting() const override { return m_bReplaceExisting && m_existingNoteId != 0; }

    // The text of a status into the buffer (cut to size - 1); its length, 0xFFFF without a buffer.
    static uint16_t GetErrorText(STATUS status, char* pszBuffer, uint16_t wSize);

  private:
    bool m_bInstalled = false;
    std::string m_strDominoDirectory, m_strServerName, m_strDataDirectory;
    std::vector<std::string> m_dataDirectories, m_serverNames;
    bool m_bPartitioned = false;
    int32_t m_nPartitions = 0;
    bool m_bReplaceExisting = true;
    NOTEID m_existingNoteId = 0;
};

// Discovery of the installation and the lists of partitions.
#include "CCWInstallation.h"

#include "base/diag/CVH_UT_SettingsTable.h"
#include "update/CWTrace.h"
#include "winrt/registry.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <strings.h>

namespace {

// A partition's notes.ini setting ("Name=Value", the name without regard to case); none when the
// file or the setting is missing or empty.
std::optional<std::string> IniValue(const std::string& strIniPath, const char* pszName) {
    // A missing file needs no test of its own: the first getline fails and the function ends with
    // no value.
    std::ifstream in(strIniPath);
    const size_t nameLength = std::strlen(pszName);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The size test keeps line[nameLength] in range and demands at least one character after
        // the sign, so "Name=" is passed over and the search goes on. Since '=' must follow the
        // name directly, a longer setting that begins the same way does not match. The first match
        // wins, and its value is not trimmed.
        if (line.size() > nameLength + 1 && line[nameLength] == '=' &&
            strncasecmp(line.c_str(), pszName, nameLength) == 0)
            return line.substr(nameLength + 1);
    }
    return std::nullopt;
}

constexpr DWORD kValueBuffer = 260;
const char* kNotFound =
    "CConfigurationWizardApp::GetVorholtInstalledInformation() Failed to open Vorholt for Lotus "
    "Domino registery key";

// A string value read into a 260-byte buffer: one of 260 bytes or more counts as absent.
std::optional<std::string> ReadString(HKEY hKey, const std::string& strName) {
    char buffer[kValueBuffer] = {};
    DWORD size = sizeof buffer, type = 0;
    if (RegQueryValueExA(hKey, strName.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // Stops at the first zero byte but never reads past the buffer, so a stored value with or
    // without its terminator gives the same text. Variables in a REG_EXPAND_SZ value are left
    // unexpanded.
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Items between commas, untrimmed; the last only when not empty.
std::vector<std::string> Split(const std::string& strText) {
    // "a,,b" gives three items with an empty one in the middle, while "a,b," gives two. A text of
    // a single comma gives one empty item.
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t comma; (comma = strText.find(',', start)) != std::string::npos; start = comma + 1)
        items.push_back(strText.substr(start, comma - start));
    if (start < strText.size())
        items.push_back(strText.substr(start));
    return items;
}

} // namespace

void CCWInstallation::GetVorholtInstalledInformation() {
    CW_TRACE(function, "CConfigurationWizardApp::GetVorholtInstalledInformation() IN");
    // Cleared first and set again only after every required value has been read, so each early
    // return reports no installation. Callers must test IsInstalled before relying on the other
    // fields, which may be partly filled by then.
    m_bInstalled = false;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCWProductKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) {
        CW_TRACE(error, "%s", kNotFound);
        CW_TRACE(function, "CConfigurationWizardApp::GetVorholtInstalledInformation() OUT");
        return;
    }
    // Read before any other field is reset: without this value the names and lists of an earlier
    // discovery stay as they were.
    auto domino = ReadString(hKey, "Domino Directory");
    if (!domino) {
        RegCloseKey(hKey);
        return;
    }
    m_strDominoDirectory = *domino;
    m_strServerName.clear();
    m_strDataDirectory.clear();
    // The installation read now replaces the lists that typed text (the programmers pane) or an
    // earlier discovery left.
    m_dataDirectories.clear();
    m_serverNames.clear();
    m_bPartitioned = false;
    m_nPartitions = 0;
    DWORD type = 0, size = 0;
    // Only the presence of this value selects the partitioned layout. Its number is not read; the
    // count comes from the entries found below.
    bool bPartitions =
        RegQueryValueExA(hKey, "Number Of Partitions", nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (!bPartitions) {
        auto data = ReadString(hKey, "Notes Data Directory");
        // The server is looked up only once the data directory was found, so the trace can name
        // the value that is missing.
        auto server = data ? ReadString(hKey, "Installed Server") : std::nullopt;
        if (!data || !server) {
            CW_TRACE(error, "%s%s", kNotFound, data ? " (Server Name)" : " (Data Directory)");
            RegCloseKey(hKey);
            return;
        }
        m_strDataDirectory = *data;
        m_strServerName = *server;
        m_nPartitions = 1;
    } else {
        m_bPartitioned = true;
        m_dataDirectories.clear();
        m_serverNames.clear();
        // Numbering starts at 1 and ends at the first gap: with Partition1, Partition2 and
        // Partition4 present, two partitions are found.
        for (int n = 1;; ++n) {
            auto data = ReadString(hKey, "Partition" + std::to_string(n));
            if (!data)
                break;
            auto server = ReadString(hKey, "Partition Server Name" + std::to_string(n));
            // A partition with a directory but no server name ends the whole discovery, because
            // the two lists must match index by index.
            if (!server) {
                CW_TRACE(error, "%s (Partition Server Name)", kNotFound);
                RegCloseKey(hKey);
                return;
            }
            m_dataDirectories.push_back(*data);
            m_serverNames.push_back(*server);
            // The single-server fields follow along and end up with the last partition's values.
            // When there is just one partition, they are what the getters return after the lists
            // are cleared below.
            m_strDataDirectory = *data;
            m_strServerName = *server;
        }
        m_nPartitions = static_cast<int32_t>(m_dataDirectories.size());
        if (m_nPartitions == 1) {
            // One partition is handled as a single server.
            m_dataDirectories.clear();
            m_serverNames.clear();
            m_bPartitioned = false;
        }
        CW_TRACE(info, "Partition server detected (%d)", m_nPartitions);
    }
    m_bInstalled = true;
    CW_TRACE(info,
             "Vorholt for Lotus Domino installation found.\n\t\t\t\t\tData Directory: %s\n\t\t\t\t\tServer "
             "Name: %s",
             m_strDataDirectory.c_str(), m_strServerName.c_str());
    CW_TRACE(function, "CConfigurationWizardApp::GetVorholtInstalledInformation() OUT");
    RegCloseKey(hKey);
}

// A single server ignores n. For partitions the index is tested against both the count and the
// list, since SetServerNames changes the count without touching this list: with three server names
// and two directories, n = 2 gives an empty string.
std::string CCWInstallation::GetDataDirectory(int n) const {
    if (!m_bPartitioned)
        return m_strDataDirectory;
    return n >= 0 && n < m_nPartitions && n < static_cast<int>(m_dataDirectories.size())
               ? m_dataDirectories[n]
               : "";
}

// Bounded in the same way as GetDataDirectory, here against the list that SetDataDirectories
// leaves alone.
std::string CCWInstallation::GetServerName(int n) const {
    if (!m_bPartitioned)
        return m_strServerName;
    return n >= 0 && n < m_nPartitions && n < static_cast<int>(m_serverNames.size()) ? m_serverNames[n] : "";
}

// Partitions are joined with a comma and a blank, as "A, B"; a single server gives its plain name.
std::string CCWInstallation::GetServerNamesText() const {
    return m_bPartitioned ? Join(m_serverNames) : m_strServerName;
}

std::string CCWInstallation::GetDataDirectoriesText() const {
    return m_bPartitioned ? Join(m_dataDirectories) : m_strDataDirectory;
}

// A comma in the text decides the mode. "a,b" makes two partitions, and "a," is still partitioned
// but with one. Without a comma the old list stays in memory, hidden by the cleared flag, and the
// count becomes 0, unlike the 1 a discovery sets for a single server.
void CCWInstallation::SetDataDirectories(const std::string& strText) {
    if (strText.find(',') == std::string::npos) {
        m_strDataDirectory = strText;
        m_bPartitioned = false;
        m_nPartitions = 0;
        return;
    }
    m_dataDirectories = Split(strText);
    m_bPartitioned = true;
    m_nPartitions = static_cast<int32_t>(m_dataDirectories.size());
}

// Shares the partition flag and count with SetDataDirectories, so whichever setter runs last
// decides both. Give the two texts the same number of items, or the getters return empty strings
// for the surplus.
void CCWInstallation::SetServerNames(const std::string& strText) {
    if (strText.find(',') == std::string::npos) {
        m_strServerName = strText;
        m_bPartitioned = false;
        m_nPartitions = 0;
        return;
    }
    m_serverNames = Split(strText);
    m_bPartitioned = true;
    m_nPartitions = static_cast<int32_t>(m_serverNames.size());
}

std::string CCWInstallation::GetDocumentSetFilePath() const {
    return m_strDominoDirectory + "\\vhxconfigwizard.cfg";
}

std::string CCWInstallation::GetConfigDatabasePath(int n) const {
    const std::string dir = GetDataDirectory(n);
    // Each setting falls back on its own: a notes.ini that names only the database still gets the
    // default directory, and the reverse.
    const std::string sub =
        IniValue(dir + "/notes.ini", TxSettingName(TxSetting::DBDIRECTORY)).value_or("Talvex");
    const std::string db =
        IniValue(dir + "/notes.ini", TxSettingName(TxSetting::VHX_CONFIGDB)).value_or("VHX53_Config.nsf");
    return dir + "\\" + sub + "\\" + db;
}

uint16_t CCWInstallation::GetErrorText(STATUS status, char* pszBuffer, uint16_t wSize) {
    if (!pszBuffer || wSize == 0)
        return 0xFFFF;
    std::string text;
    // Tested first, so this status gets the formatted text whatever range it lies in: "code is 421
    // (1a5 hex)". Of the rest, those above CW_ERR_NO_ENGINE share one generic text and all others
    // go to CW_StatusText.
    if (status == 421) {
        char line[96];
        std::snprintf(line, sizeof line, "Unable to obtain error text, code is %d (%x hex)", status, status);
        text = line;
    } else if (status >= CW_ERR_PARAMETERS && status <= CW_ERR_NO_ENGINE) {
        text = CW_StatusText(status);
    } else if (status > CW_ERR_NO_ENGINE) {
        text = "Unknown error!";
    } else {
        text = CW_StatusText(status);
    }
    // Keeps one byte for the terminator. The early return for size 0 prevents the subtraction from
    // wrapping, and a size of 1 gives an empty string and length 0.
    size_t length = std::min<size_t>(text.size(), wSize - 1u);
    std::memcpy(pszBuffer, text.data(), length);
    pszBuffer[length] = '\0';
    return static_cast<uint16_t>(length);
}

// The choices of the configuration wizard's pages, and the summary its "Ready?" page shows.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

enum : uint16_t {
    CW_OPTION_ONACCESS = 0x01,
    CW_OPTION_ONDEMAND = 0x02,
    CW_OPTION_MAIL = 0x04,
    CW_OPTION_SERVER = 0x08,
    CW_OPTION_AU_DAT = 0x10,
    CW_OPTION_AU_ENGINE = 0x20,
};

class CCWSettings {
  public:
    // Appends the summary lines, each as a new last line of the list.
    void BuildSummary(std::vector<std::string>& rLines) const;
    static std::string LevelText(int32_t nLevel);
    static std::string CreateForText(int32_t nCreatedFor);
    static std::string TransferMethodText(int32_t nMethod);

    uint16_t m_wOptions = 0;
    int32_t m_nOnAccessLevel = 0;
    int32_t m_nOnAccessCreatedFor = 0;
    int32_t m_nMailLevel = 0;
    int32_t m_nOnDemandSchedule = 0;
    int32_t m_nOnDemandLevel = 0;
    int32_t m_nOnDemandCreatedFor = 0;
    std::string m_strAdministrators;
    int32_t m_nThreadCounts = 0;
    int32_t m_nDatSchedule = 0;
    int32_t m_nDatTransferMethod = 0;
    std::string m_strDatNetworkPath;
    int32_t m_nEngineSchedule = 0;
    int32_t m_nEngineTransferMethod = 0;
    std::string m_strEngineNetworkPath;

    // Held by the pages while they change the choices and by the update thread while it reads them.
    std::mutex m_lock;
};

// The summary lines and the texts of levels, targets and transfer methods.
#include "CCWSettings.h"

namespace {
// Turns the wizard's choices into display lines. BuildSummary lists the chosen options on one
// joined line, then adds a section for each option bit set in m_wOptions; AppendUpdate formats the
// two AutoUpdate sections. The static text functions map stored numbers to wording. BuildSummary
// reads the fields without taking m_lock, so any locking is up to its caller, and it appends
// without clearing the list first.
const std::string kIndent = "    ";

// Any nonzero schedule counts as enabled. The path is shown only for method 0, the network copy;
// with method 2, for example, a stored path is left out of the summary.
void AppendUpdate(std::vector<std::string>& rLines, const char* pszTitle, int32_t nSchedule, int32_t nMethod,
                  const std::string& strPath) {
    rLines.push_back("");
    rLines.push_back(pszTitle);
    rLines.push_back(kIndent + (nSchedule ? "Schedule enabled" : "Schedule disabled"));
    rLines.push_back(kIndent + CCWSettings::TransferMethodText(nMethod));
    if (nMethod == 0)
        rLines.push_back(kIndent + "Network Path: " + "  " + strPath);
}
} // namespace

// Levels run from 0, the strictest, to 2. Any other number gives a visible error text instead of
// failing, so the summary can still be built.
std::string CCWSettings::LevelText(int32_t nLevel) {
    switch (nLevel) {
    case 0:
        return "High Scan Settings";
    case 1:
        return "Medium Scan Settings";
    case 2:
        return "Low Scan Settings";
    default:
        return "Invalid scan level selected!";
    }
}

std::string CCWSettings::CreateForText(int32_t nCreatedFor) {
    switch (nCreatedFor) {
    case 0:
        return "Create document for current server";
    case 1:
        return "Create document for all servers";
    default:
        return "Invalid create for selection!";
    }
}

std::string CCWSettings::TransferMethodText(int32_t nMethod) {
    switch (nMethod) {
    case 0:
        return "Copy from a local network computer";
    case 1:
        return "Detach from Vorholt update database";
    case 2:
        return "FTP from remote network computer";
    default:
        return "Invalid transfer method selected!";
    }
}

void CCWSettings::BuildSummary(std::vector<std::string>& rLines) const {
    rLines.push_back("Options to configure:");
    std::vector<const char*> chosen;
    if (m_wOptions & CW_OPTION_ONACCESS)
        chosen.push_back("On-Access");
    if (m_wOptions & CW_OPTION_MAIL)
        chosen.push_back("Mail.box");
    if (m_wOptions & CW_OPTION_SERVER)
        chosen.push_back("Server Settings");
    if (m_wOptions & CW_OPTION_ONDEMAND)
        chosen.push_back("On-Demand");
    // One entry stands for both AutoUpdate bits, so either or both give the same text here; the
    // sections at the end tell them apart.
    if (m_wOptions & (CW_OPTION_AU_DAT | CW_OPTION_AU_ENGINE))
        chosen.push_back("AutoUpdate DAT & Engine and DAT");
    // The separator goes before every entry but the first: options 0x05 give "On-Access,
    // Mail.box". With no option set, the line is just the indent.
    std::string joined;
    for (const char* p : chosen)
        joined += (joined.empty() ? "" : ", ") + std::string(p);
    rLines.push_back(kIndent + joined);
    // This blank line also sets off the On-Access section, which adds none of its own, unlike the
    // later ones.
    rLines.push_back("");
    if (m_wOptions & CW_OPTION_ONACCESS) {
        rLines.push_back("On-Access");
        rLines.push_back(kIndent + LevelText(m_nOnAccessLevel));
        rLines.push_back(kIndent + CreateForText(m_nOnAccessCreatedFor));
    }
    if (m_wOptions & CW_OPTION_MAIL) {
        rLines.push_back("");
        rLines.push_back("Mail.box");
        rLines.push_back(kIndent + LevelText(m_nMailLevel));
    }
    if (m_wOptions & CW_OPTION_ONDEMAND) {
        rLines.push_back("");
        rLines.push_back("On-Demand");
        rLines.push_back(kIndent + (m_nOnDemandSchedule ? "Schedule enabled" : "Schedule disabled"));
        rLines.push_back(kIndent + LevelText(m_nOnDemandLevel));
        rLines.push_back(kIndent + CreateForText(m_nOnDemandCreatedFor));
    }
    if (m_wOptions & CW_OPTION_SERVER) {
        rLines.push_back("");
        rLines.push_back("Server Settings");
        rLines.push_back("  Administrators : " + m_strAdministrators);
    }
    if (m_wOptions & CW_OPTION_AU_DAT)
        AppendUpdate(rLines, "AutoUpdate DAT Only", m_nDatSchedule, m_nDatTransferMethod,
                     m_strDatNetworkPath);
    if (m_wOptions & CW_OPTION_AU_ENGINE)
        AppendUpdate(rLines, "AutoUpdate DAT and Engine", m_nEngineSchedule, m_nEngineTransferMethod,
                     m_strEngineNetworkPath);
}

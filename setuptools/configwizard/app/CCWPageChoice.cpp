// The options mask and the step count of the configuration wizard's pages.
#include "CCWPageChoice.h"

#include "update/CCWSettings.h"

#include <cstdio>

void CCWPageChoice::SetOption(uint16_t wBit, bool bOn) {
    const bool bSet = (m_wOptions & wBit) == wBit;
    if (bOn && !bSet) {
        m_wOptions |= wBit;
        ++m_nStepTotal;
    } else if (!bOn && bSet) {
        m_wOptions &= static_cast<uint16_t>(~wBit);
        --m_nStepTotal;
    }
}

bool CCWPageChoice::IsPageIncluded(uint32_t dwTemplate, int nAutoUpdateType) const {
    switch (dwTemplate) {
    case 141:
        return m_wOptions & CW_OPTION_ONACCESS;
    case 142:
        return m_wOptions & CW_OPTION_MAIL;
    case 143:
        return m_wOptions & CW_OPTION_ONDEMAND;
    case 144:
        return m_wOptions & CW_OPTION_SERVER;
    case kAutoUpdateTemplate:
        // Requiring both bits for either page would hide the one chosen whenever the other is off,
        // while the step total still counts it.
        return m_wOptions & (nAutoUpdateType == kEngine ? CW_OPTION_AU_ENGINE : CW_OPTION_AU_DAT);
    default:
        return true;
    }
}

std::string CCWPageChoice::StepText() const {
    char text[48];
    std::snprintf(text, sizeof text, "Step %d of %d", m_nStepCounter, m_nStepTotal);
    return text;
}

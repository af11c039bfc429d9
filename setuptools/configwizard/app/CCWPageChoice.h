// Which of the configuration wizard's pages are shown, and the "Step x of y" they read: the options
// mask of the options page, the step total over the pages shown and the counter of the page shown.
#pragma once
#include <cstdint>
#include <string>

class CCWPageChoice {
  public:
    static constexpr uint32_t kAutoUpdateTemplate = 145;
    static constexpr int kSignatureFiles = 1, kEngine = 2; // the AutoUpdate page's type

    // The options page and the "Ready?" page, plus one for each option bit that is on.
    int32_t StepTotal() const { return m_nStepTotal; }
    uint16_t Options() const { return m_wOptions; }
    void SetOption(uint16_t wBit, bool bOn);
    // A setting page is shown while its option is on; the two AutoUpdate pages, which share one
    // template, each follow their own bit.
    bool IsPageIncluded(uint32_t dwTemplate, int nAutoUpdateType = 0) const;
    // Moving to the next or back to the previous shown page: the number the page shows.
    int32_t StepForward() { return ++m_nStepCounter; }
    int32_t StepBack() { return --m_nStepCounter; }
    std::string StepText() const;

  private:
    uint16_t m_wOptions = 0x3F;
    int32_t m_nStepTotal = 8;
    int32_t m_nStepCounter = 0;
};

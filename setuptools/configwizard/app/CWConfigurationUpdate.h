// The configuration update run of the "Applying" page, without its widgets: one updater over every
// partition in order, reporting progress, the operation text and the result to the page.
#pragma once
#include "CCWInstallation.h"
#include "update/CCWSettings.h"

#include <string>

// The page's side: called on the update thread; the page queues them to its own thread.
class ICWUpdateReport {
  public:
    virtual ~ICWUpdateReport() = default;
    virtual void ProgressStep() = 0;
    virtual void OnUpdateOperationText(const std::string& strText) = 0;
    virtual void OnConfigurationUpdateFinished(int nResult, STATUS status) = 0;
};

inline constexpr int CW_RESULT_NO_MEMORY = -2;
inline constexpr int CW_RESULT_BAD_OBJECT = -3;
inline constexpr int CW_RESULT_NO_PARENT = -4;
inline constexpr int CW_RESULT_UPDATE_FAILED = -5;

// The progress bar's step: 100 / (6 partitions + 1) when partitioned, else 14.
int CW_ProgressStepSize(bool bPartitioned, int nPartitions);
// The page's text for a result of the run and its status.
std::string CW_UpdateResultText(int nResult, STATUS status);
// Runs the update; a failure in one partition ends the run, earlier partitions stay written.
// dwPauseMs is the pause before and after the run that lets the page show its first state.
int CW_ConfigurationUpdateThread(const CCWInstallation& rInstallation, CCWSettings& rSettings,
                                 ICWUpdateReport& rReport, unsigned dwPauseMs = 1000);

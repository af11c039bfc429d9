// The configuration update run over the partitions.
#include "CWConfigurationUpdate.h"

#include "update/CCWDatabaseUpd.h"
#include "update/CWTrace.h"

#include <chrono>
#include <memory>
#include <new>
#include <thread>

namespace {

// Turns the status into text in a local buffer, whose size is passed along, and traces it after
// the message. It only logs; telling the page is left to the caller.
void LogErrorWithStatus(const char* pszMessage, STATUS status) {
    char text[256];
    CCWInstallation::GetErrorText(status, text, sizeof text);
    CW_TRACE(error, "%s: %s", pszMessage, text);
}

void Pause(unsigned ms) {
    if (ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// Integer division rounds down: two partitions give 100 / 13 = 7, and from 17 partitions on (100 /
// 103) the step is 0. The unpartitioned 14 equals 100 / 7, the value for one partition.
int CW_ProgressStepSize(bool bPartitioned, int nPartitions) {
    if (!bPartitioned)
        return 14;
    return 100 / (6 * nPartitions + 1);
}

// Only the default case uses the status. CW_RESULT_UPDATE_FAILED and CW_ERR_UPDATE_ENGINE both end
// there, so the status has to be the one of the step that failed.
std::string CW_UpdateResultText(int nResult, STATUS status) {
    char text[256];
    switch (nResult) {
    case 0:
        return {};
    case CW_RESULT_NO_MEMORY:
        return "Error: Unable to allocate memory block! Out of memory.";
    case CW_RESULT_BAD_OBJECT:
        return "Error: Invalid configuration object passed to update thread!";
    case CW_RESULT_NO_PARENT:
        return "Error: Failed to page's parent dialog!";
    default:
        CCWInstallation::GetErrorText(status, text, sizeof text);
        return std::string("Error: Update engine failed to update database - ") + text;
    }
}

int CW_ConfigurationUpdateThread(const CCWInstallation& rInstallation, CCWSettings& rSettings,
                                 ICWUpdateReport& rReport, unsigned dwPauseMs) {
    Pause(dwPauseMs);
    int nResult = 0;
    STATUS status = NOERROR;
    // The nothrow form yields null when memory runs out, which the branch below turns into a
    // result instead of an exception leaving the thread.
    std::unique_ptr<CCWDatabaseUpd> updater(new (std::nothrow) CCWDatabaseUpd);
    if (!updater) {
        rReport.OnConfigurationUpdateFinished(CW_RESULT_NO_MEMORY, CW_ERR_MEMORY);
        LogErrorWithStatus("ConfigurationUpdateThread() Error", CW_ERR_MEMORY);
        nResult = CW_RESULT_NO_MEMORY;
    } else {
        rReport.ProgressStep();
        updater->SetReplaceRequest(&rInstallation);
        // A partitioned installation with a count of 0 skips the loop and finishes with result 0,
        // having made a single progress step.
        const int count = rInstallation.IsPartitioned() ? rInstallation.PartitionCount() : 1;
        for (int i = 0; i < count && nResult == 0; ++i) {
            // The lambda captures nothing, so the report travels through the void pointer; it is
            // passed as an ICWUpdateReport pointer and must be cast back to exactly that type.
            updater->SetProgressCallback([](void* p) { static_cast<ICWUpdateReport*>(p)->ProgressStep(); },
                                         &rReport);
            status = updater->Initialise(
                rInstallation.GetDataDirectory(i), rInstallation.GetConfigDatabasePath(i),
                rInstallation.GetDocumentSetFilePath(), rInstallation.GetServerName(i), &rSettings);
            if (status != NOERROR) {
                LogErrorWithStatus("ConfigurationUpdateThread() pUpdater->Initialise() Error", status);
                nResult = CW_ERR_UPDATE_ENGINE;
                rReport.OnConfigurationUpdateFinished(nResult, status);
                updater->UnInitialise(); // the directory Initialise made current is given back
                break;
            }
            rReport.OnUpdateOperationText("Updating the configuration database with chosen settings...");
            // A failure here does not leave the loop at once: UnInitialise still has to run for
            // this partition, and the loop condition then stops the next one.
            if (STATUS s = updater->UpdateBase(); s != NOERROR) {
                LogErrorWithStatus("ConfigurationUpdateThread() pUpdater->UpdateBase() Error", s);
                nResult = CW_RESULT_UPDATE_FAILED;
                status = s;
            }
            if (STATUS u = updater->UnInitialise(); u != NOERROR) {
                LogErrorWithStatus("ConfigurationUpdateThread() pUpdater->UnInitialise() Error", u);
                // The first error wins: a status from UpdateBase is kept, and the one from
                // UnInitialise is used only when the update itself had succeeded.
                if (nResult == 0)
                    status = u;
                nResult = CW_RESULT_UPDATE_FAILED;
            }
        }
        Pause(dwPauseMs);
    }
    CW_TRACE(function, "ConfigurationUpdateThread() Setting progress control to 100%% and signalling finish");
    // Reached on every path, so after a failed allocation or Initialise the page gets a second
    // finish call and must cope with both.
    rReport.OnConfigurationUpdateFinished(nResult, status);
    return nResult;
}

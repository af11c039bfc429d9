// The program-wide state of the mail alerts that the host sets and every mail-alert object shares.
#pragma once
#include <memory>
#include "notesrt/global.h"
#include "CVH_UT_AlertConfig.h"
#include "CVH_UT_AlertMemo.h"

struct CVH_UT_MailAlertState {
    WORD wReportMode = 0;
    CVH_UT_AlertMemo* pCurrentMemo = nullptr;
    std::shared_ptr<CVH_UT_AlertConfig> pServerSpecific;
    BOOL bServerSpecificRequested = FALSE;
    int iAlvendInstalled = -1; // -1 until asked once
};

CVH_UT_MailAlertState& vhMailAlertState();

// The program-wide tables of the mail alerts: the alert kinds with their configuration keys, event
// ids and cached configurations, and the choice of an alert kind from a finding's kind and action.
#pragma once
#include <cstddef>
#include <memory>
#include "notesrt/global.h"
#include "CVH_UT_AlertConfig.h"

struct CVH_UT_AlertKindRow {
    DWORD dwAlertKind;
    WORD wConfigKey;
    WORD wEventID;
    // Shared by every mail-alert object of the program: filled once, on first use.  Shared ownership,
    // so that a selected configuration outlives whichever object drops the cache.
    std::shared_ptr<CVH_UT_AlertConfig> pConfig;
};

class CVH_UT_AlertKinds {
  public:
    // The rows of the program's table (14 kinds; the end row of the table is not among them).
    static CVH_UT_AlertKindRow* Rows(size_t* pCount);
    static CVH_UT_AlertKindRow* FindRow(DWORD dwAlertKind);
    // The first finding row of the kind and action; FALSE when there is none.
    static BOOL FindAlertKind(WORD wFindingKind, DWORD dwAction, DWORD* pdwAlertKind);
    // The alert-kind row of a finding, NULL when the tables have none.
    static CVH_UT_AlertKindRow* RowForFinding(WORD wFindingKind, DWORD dwAction);
    // Drops every cached configuration (the end of the program's reporting; tests).
    static void ForgetConfigs();
};

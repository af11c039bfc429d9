/*
 * Carries the scanners' requests to the configuration manager. The e-mail configuration comes back
 * through Request, while dates and rescans pass as raw bytes through Notice, which checks the
 * logon and the manager before it posts them. The on-demand lookup by path builds on the base
 * class's one and adds an item to the result, turning the exceptions it catches into status codes.
 */
#include "CVH_CM_OAInterface.h"

#include <cstring>
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

STATUS CVH_CM_OAInterface::GetEmailConfig(CVH_CM_Config* pConfig) {
    CVH_UT_TraceScope trace(CVH_CM_OAINTERFACE, "CVH_CM_OAInterface::GetEmailConfig");
    return Request(CMREQ_EMAIL_CONFIG, nullptr, 0, pConfig);
}

STATUS CVH_CM_OAInterface::Notice(WORD wCode, const void* pParams, DWORD dwSize) {
    CheckLoggedOn();
    if (!IsServing())
        return VHERR_CM_NOT_RUNNING;
    return PostParams(wCode, pParams, dwSize);
}

STATUS CVH_CM_OAInterface::RequestOARescan(const TIMEDATE* pTo) {
    CVH_UT_TraceScope trace(CVH_CM_OAINTERFACE, "CVH_CM_OAInterface::RequestOARescan");
    return Notice(CMREQ_OA_RESCAN_TO_OD, pTo, sizeof *pTo);
}

STATUS CVH_CM_OAInterface::SetOACleanDate(const TIMEDATE* pWhen) {
    CVH_UT_TraceScope trace(CVH_CM_OAINTERFACE, "CVH_CM_OAInterface::SetOACleanDate");
    return Notice(CMREQ_SET_OA_CLEAN_DATE, pWhen, sizeof *pWhen);
}

STATUS CVH_CM_ODInterface::GetOAConfigByDbPath(const CVH_UT_String& strPath, CVH_CM_Config* pConfig) {
    CVH_UT_TraceScope trace(CVH_CM_ODINTERFACE, "CVH_CM_Interface::GetOAConfigByDbPath");
    try {
        // The qualified name is needed: a virtual call would reach CVH_CM_ODInterface's own
        // GetConfigByDbPath, which calls this method again without end.
        if (STATUS status = CVH_CM_Interface::GetConfigByDbPath(strPath, pConfig); status != NOERROR)
            return status;
        CVH_UT_String strValue("1");
        CVH_UT_String* pValue = &strValue;
        auto* pItem = new CVH_CM_Item(CVH_UT_String("TypeOfScan"), CM_ITEM_TEXT, &pValue, 1);
        // The configuration takes over the item only when AppendItem succeeds; otherwise it is
        // deleted here.
        STATUS status = pConfig->AppendItem(pItem);
        if (status != NOERROR)
            delete pItem;
        return status;
    } catch (const CVH_UT_Exception& e) {
        return e.GetStatus();
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
}

STATUS CVH_CM_ODInterface::SetODScanStartDate(DWORD dwNoteID, DWORD dwLow, DWORD dwHigh) {
    CVH_UT_TraceScope trace(CVH_CM_ODINTERFACE, "CVH_CM_ODInterface::SetODScanStartDate");
    // Bytes 0 to 7 hold the start date, low half first, and 8 to 11 the note id, the first
    // argument but the last field.
    BYTE params[12];
    const TIMEDATE start{{dwLow, dwHigh}};
    std::memcpy(params, &start, sizeof start);
    std::memcpy(params + 8, &dwNoteID, sizeof dwNoteID);
    return Notice(CMREQ_SET_OD_SCAN_START, params, sizeof params);
}

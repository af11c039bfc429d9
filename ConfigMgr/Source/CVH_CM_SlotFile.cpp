// Opening the configuration request slot file "CM".
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"

STATUS CVH_CM_SlotFile::Open(BOOL* pbFirst) {
    CVH_UT_String strName;
    BuildName(CVH_UT_String(CM_SLOTFILE_NAME), &strName);
    void* pData = nullptr;
    BOOL bFirst = FALSE;
    STATUS status = Create(strName, sizeof(ConfigSlotFile), &pData, &bFirst);
    // Stored before the status is looked at: a Create that fails without writing pData resets the
    // view to null.
    m_pView = static_cast<ConfigSlotFile*>(pData);
    // pbFirst is optional; after a failure it reads FALSE.
    if (pbFirst != nullptr)
        *pbFirst = status == NOERROR && bFirst;
    return status;
}

// The auto-update side's configuration requests, and its note-deletion callback.
#include "CVH_CM_AUInterface.h"

#include "notesrt/nsfnote.h"
#include "notesrt/osmem.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

// Adds only the trace scope; the logon itself is the base class's.
STATUS CVH_CM_AUInterface::Logon(WORD wProgID) {
    CVH_UT_TraceScope trace(CVH_CM_AUINTERFACE, "CVH_CM_AUInterface::Logon");
    return CVH_CM_Interface::Logon(wProgID);
}

// Hands the note ID over by address and size; the status is whatever Request returns.
STATUS CVH_CM_AUInterface::GetAUConfig(NOTEID NoteID, CVH_CM_Config* pConfig) {
    CVH_UT_TraceScope trace(CVH_CM_AUINTERFACE, "CVH_CM_AUInterface::GetAUConfig");
    return Request(CMREQ_AU_CONFIG, &NoteID, sizeof NoteID, pConfig);
}

// Shared path of the four setters, which differ only in the request code. The checks run in a
// fixed order, so an empty text throws even while the manager is not running.
STATUS CVH_CM_AUInterface::SetVersion(WORD wCode, const CVH_UT_String& strText) {
    CheckLoggedOn();
    if (strText.IsEmpty())
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    // Returns before the text block is allocated, so there is nothing to free on this path.
    if (!IsServing())
        return VHERR_CM_NOT_RUNNING;
    MEMHANDLE hText = NULLHANDLE;
    if (STATUS status = CM_AllocTextBlock(strText, &hText); status != NOERROR)
        return status;
    // A successful Post takes the block along, so it must not be freed or touched here afterwards.
    STATUS status = Post(wCode, hText);
    if (status != NOERROR)
        OSMemFree(hText); // not queued: still ours
    return status;
}

STATUS CVH_CM_AUInterface::SetEngineVersion(const CVH_UT_String& strVersion) {
    CVH_UT_TraceScope trace(CVH_CM_AUINTERFACE, "CVH_CM_AUInterface::SetEngineVersion");
    return SetVersion(CMREQ_SET_ENGINE_VERSION, strVersion);
}

STATUS CVH_CM_AUInterface::SetDATVersion(const CVH_UT_String& strVersion) {
    CVH_UT_TraceScope trace(CVH_CM_AUINTERFACE, "CVH_CM_AUInterface::SetDATVersion");
    return SetVersion(CMREQ_SET_DAT_VERSION, strVersion);
}

// The count travels as text through the same path as the versions, so an empty string throws here
// too.
STATUS CVH_CM_AUInterface::SetExtraDATViruses(const CVH_UT_String& strCount) {
    CVH_UT_TraceScope trace(CVH_CM_AUINTERFACE, "CVH_CM_AUInterface::SetExtraDATViruses");
    return SetVersion(CMREQ_SET_EXTRADAT_COUNT, strCount);
}

STATUS CVH_CM_AUInterface::SetExtraDATVirusList(const CVH_UT_String& strList) {
    CVH_UT_TraceScope trace(CVH_CM_AUINTERFACE, "CVH_CM_AUInterface::SetExtraDATVirusList");
    return SetVersion(CMREQ_SET_EXTRADAT_LIST, strList);
}

// A zero note ID or a null context is passed over. The status of the deletion is dropped, so one
// note that cannot be deleted does not end the enumeration.
STATUS DeleteNoteCallback(void* pContext, DWORD dwNoteID) {
    if (dwNoteID != 0 && pContext != nullptr)
        NSFNoteDelete(*static_cast<DBHANDLE*>(pContext), dwNoteID, 0);
    return NOERROR;
}

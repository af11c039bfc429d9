// What becomes of an object after its scan: a cleaned copy replaces it, it is removed with a line for
// the alert text, or it stays; its storage is released and its temporary file removed.
#include <algorithm>
#include <cstring>
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/attach.h"
#include "notesrt/nsfitem.h"
#include "notesrt/ods.h"
#include "notesrt/osmem.h"
#include "base/diag/vhDebug.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"
#include "codes/VH_Codes.h"

namespace {

// Serves both as the reserved size and as the limit passed to Format, so the two stay in step.
constexpr UINT kAlertLineMax = 1024;

// The last "$FILE" item of the note: the one an attach has just added.
BOOL LastFileItem(NOTEHANDLE hNote, BLOCKID* pbidItem, BLOCKID* pbidValue, DWORD* pdwLength) {
    // The walk uses local variables, and the caller's are written only once an item is found. When
    // the note has no such item they stay untouched and the result is FALSE.
    BLOCKID bidItem{}, bidValue{};
    DWORD dwLength = 0;
    if (NSFItemInfo(hNote, "$FILE", 5, &bidItem, nullptr, &bidValue, &dwLength) != NOERROR)
        return FALSE;
    // Each item is handed out before the next is sought, so when the search fails the outputs hold
    // the last one found.
    for (;;) {
        *pbidItem = bidItem;
        *pbidValue = bidValue;
        *pdwLength = dwLength;
        if (NSFItemInfoNext(hNote, bidItem, "$FILE", 5, &bidItem, nullptr, &bidValue, &dwLength) != NOERROR)
            return TRUE;
    }
}

} // namespace

// Appends one line to the alert text, or does nothing when the session has none. The message
// number decides how many of the three texts the format must take.
void CVH_NS_ScanSession::AddAlertLine(WORD wMessage, const CVH_UT_String& strFirst,
                                      const CVH_UT_String& strSecond, const CVH_UT_String& strThird) {
    if (m_pstrAlertText == nullptr)
        return;
    CVH_UT_String strFormat = MessageText(m_Task.pMessages, wMessage);
    CVH_UT_String strLine;
    strLine.Reserve(kAlertLineMax);
    // The text comes from the message file: it is a format only when it takes exactly these texts.
    if (wMessage == VHMSG_OLE_REMOVED && vhFormatMatches(strFormat.GetWide(), "sss"))
        strLine.Format(kAlertLineMax, strFormat.GetWide(), strFirst.GetWide(), strSecond.GetWide(),
                       strThird.GetWide());
    else if (wMessage == VHMSG_FILE_REMOVED && vhFormatMatches(strFormat.GetWide(), "ss"))
        strLine.Format(kAlertLineMax, strFormat.GetWide(), strFirst.GetWide(), strSecond.GetWide());
    else if ((wMessage == VHMSG_HTML_REMOVED || wMessage == VHMSG_EMBEDDED_REMOVED) &&
             vhFormatMatches(strFormat.GetWide(), "s"))
        strLine.Format(kAlertLineMax, strFormat.GetWide(), strFirst.GetWide());
    else {
        // A message that does not fit is used as plain text, with the nonempty parts added after
        // spaces. If VHMSG_FILE_REMOVED reads "Removed %s", which takes one text instead of two,
        // the line becomes "Removed %s a.doc Name", with the placeholder left as it is.
        strLine = strFormat;
        for (const CVH_UT_String* pPart : {&strFirst, &strSecond, &strThird}) {
            if (pPart->IsEmpty())
                continue;
            strLine += " ";
            strLine += *pPart;
        }
    }
    // The separator goes in front of a line only when text is already there, so the alert text
    // neither starts nor ends with one.
    if (!m_pstrAlertText->IsEmpty())
        *m_pstrAlertText += m_NoteState.bMimeNote ? "\n" : "||";
    *m_pstrAlertText += strLine;
}

// Corrects the session's statistics and the object's own counts after an action on the note
// failed. OLE objects have separate totals from other objects.
void CVH_NS_ScanSession::CountLeftUncleaned(CVH_NS_ScanData& rObject) {
    // The finding stays in the note: what was counted as cleaned now counts as left uncleaned.
    DWORD dwCleaned = rObject.m_dwCleaned;
    // At least one finding is moved. With 3 cleaned, 3 go over to remaining; with 0 cleaned,
    // remaining still grows by 1 and one detection is added.
    DWORD dwMoved = dwCleaned != 0 ? dwCleaned : 1;
    // The statistics are packed: their fields are changed by value, never through references.
    if (rObject.m_wKind == VH_OBJ_OLE) {
        // The totals are unsigned, so no more is taken off than they hold: with a total of 2 and 3
        // to take, 2 are subtracted and 0 is left. DWORD{} makes a temporary copy, because
        // std::min takes its arguments by reference.
        m_Statistics.dwOLECleaned -= std::min(DWORD{m_Statistics.dwOLECleaned}, dwCleaned);
        m_Statistics.dwOLERemaining += dwMoved;
        if (dwCleaned == 0)
            m_Statistics.dwOLEDetections += 1;
    } else {
        m_Statistics.dwCleaned -= std::min(DWORD{m_Statistics.dwCleaned}, dwCleaned);
        m_Statistics.dwRemaining += dwMoved;
        if (dwCleaned == 0)
            m_Statistics.dwDetections += 1;
    }
    // The cleaned count has been moved to remaining, so it is cleared here to keep the object in
    // line with the totals.
    rObject.m_dwCleaned = 0;
    rObject.m_dwRemaining += dwMoved;
}

// Returns 1 when the object was dealt with, or 0 with the failing status in *pwStatus. Files use
// pAttachment and OLE objects use pOle. The branches are tried in order and the first that fits
// decides, so moving one changes the outcome.
int CVH_NS_ScanSession::PostScanAction(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment,
                                       CDOLEOBJ_INFO* pOle, WORD* pwStatus) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::PostScanAction");
    *pwStatus = 0;
    BOOL bOle = rObject.m_wKind == VH_OBJ_OLE;
    BOOL bDisk = !rObject.m_bMemoryObject;
    int iResult = 1;
    if (!bOle && rObject.m_bMemoryObject) {
        iResult = PostScanMemoryAction(rObject, pAttachment, pwStatus);
    } else {
        STATUS wAction = NOERROR;
        const DWORD dwMacrosFound = rObject.m_dwMacrosFound;
        // This test must precede the one for no findings. An object with 4 macros found, 4
        // deleted, and both cleaned and remaining at 0 would otherwise count as having nothing in
        // it, and the copy without macros would not be put back.
        if (m_Settings.bDeleteMacros && dwMacrosFound > 0 && rObject.m_dwMacrosDeleted == dwMacrosFound &&
            rObject.m_dwRemaining == 0) {
            wAction = bOle ? ReAttachOLE(rObject, pOle) : ReAttachFile(rObject, pAttachment);
            rObject.m_dwScanStatus = VH_STATUS_CLEANED;
            if (m_pNote != nullptr)
                m_pNote->m_bChanged = 1;
        } else if (rObject.m_dwCleaned == 0 && rObject.m_dwRemaining == 0) {
            rObject.m_dwScanStatus = VH_STATUS_NOTHING;
        } else if (m_Course.bAttachLogOnly) {
            // Log-only stands ahead of the repair and removal branches, so a finding is reported
            // while the note is left alone and not marked as changed.
            rObject.m_dwScanStatus = VH_STATUS_NOT_CLEANED;
        } else if (rObject.m_bRepairRequested && rObject.m_dwCleaned > 0 && rObject.m_dwRemaining == 0) {
            // A copy goes back only when nothing remains in it. With 2 cleaned and 1 remaining,
            // control falls to the next branch and the whole object is removed.
            wAction = bOle ? ReAttachOLE(rObject, pOle) : ReAttachFile(rObject, pAttachment);
            rObject.m_dwScanStatus = VH_STATUS_CLEANED;
            if (m_pNote != nullptr)
                m_pNote->m_bChanged = 1;
        } else if (rObject.m_bRepairRequested) {
            wAction = bOle ? NotRepairedOLE(rObject) : NotRepairedFile(rObject, pAttachment);
            rObject.m_dwScanStatus = VH_STATUS_NOT_CLEANED;
            if (m_pNote != nullptr)
                m_pNote->m_bChanged = 1;
        } else if ((m_Settings.Actions.bPrimaryMA || m_Course.bSecondaryD) &&
                   (QuarantineUnavailable() ? m_Course.bSecondaryD : m_Settings.Actions.bPrimaryMA)) {
            // Reached when no repair was requested. If quarantine is unavailable, bSecondaryD
            // alone decides whether the object goes; otherwise bPrimaryMA alone does.
            if (bOle) {
                wAction = RemoveOLEObject(rObject);
            } else {
                CVH_UT_String strName = rObject.m_strFirstVirusName.IsEmpty() ? rObject.m_strVirusName
                                                                              : rObject.m_strFirstVirusName;
                AddAlertLine(VHMSG_FILE_REMOVED, rObject.m_strObjectName, strName, CVH_UT_String());
                DetachFileAndRemoveReference(rObject, pAttachment);
            }
            rObject.m_dwScanStatus = VH_STATUS_NOT_CLEANED;
            if (m_pNote != nullptr)
                m_pNote->m_bChanged = 1;
        } else if (m_pNote != nullptr) {
            m_pNote->m_bChanged = 1;
        }
        // The branches above set the status as if their action had worked. A failure replaces it
        // here and moves the counts, while the note's changed mark stays.
        if (wAction != NOERROR) {
            rObject.m_dwScanStatus = VH_STATUS_NOT_SCANNED;
            CountLeftUncleaned(rObject);
            *pwStatus = wAction;
            iResult = 0;
        }
    }
    // The path is copied first, so the deletion does not depend on what Release leaves in rObject.
    // Release also comes before the deletion, since Windows normally refuses to delete a file that
    // is still held open.
    CVH_UT_String strPath(rObject.m_strScanPath);
    m_Engine.pEngineIO->Release(rObject);
    if (bDisk && !m_Extract.bKeepTempFiles && !strPath.IsEmpty())
        DeleteFileW(strPath.GetWide());
    return iResult;
}

// Takes the same decisions in the same order as PostScanAction, for objects other than OLE that
// are held in memory. A change to one chain usually needs the same change in the other. Releasing
// the storage is left to PostScanAction, because ReAttachMemoryFile still reads the memory block.
int CVH_NS_ScanSession::PostScanMemoryAction(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment,
                                             WORD* pwStatus) {
    STATUS wAction = NOERROR;
    const DWORD dwMacrosFound = rObject.m_dwMacrosFound;
    BOOL bChanged = FALSE;
    if (m_Settings.bDeleteMacros && dwMacrosFound > 0 && rObject.m_dwMacrosDeleted == dwMacrosFound &&
        rObject.m_dwRemaining == 0) {
        // As in PostScanAction, complete macro removal is tested before the case without findings,
        // so that an object with a cleaned count of 0 is still written back.
        wAction = ReAttachMemoryFile(rObject, pAttachment);
        rObject.m_dwScanStatus = VH_STATUS_CLEANED;
        bChanged = TRUE;
    } else if (rObject.m_dwCleaned == 0 && rObject.m_dwRemaining == 0) {
        rObject.m_dwScanStatus = VH_STATUS_NOTHING;
    } else if (m_Course.bAttachLogOnly) {
        rObject.m_dwScanStatus = VH_STATUS_NOT_CLEANED;
    } else if (rObject.m_bRepairRequested && rObject.m_dwCleaned > 0 && rObject.m_dwRemaining == 0) {
        wAction = ReAttachMemoryFile(rObject, pAttachment);
        rObject.m_dwScanStatus = VH_STATUS_CLEANED;
        bChanged = TRUE;
    } else if (rObject.m_bRepairRequested) {
        wAction = NotRepairedFile(rObject, pAttachment);
        rObject.m_dwScanStatus = VH_STATUS_NOT_CLEANED;
        bChanged = TRUE;
    } else if ((m_Settings.Actions.bPrimaryMA || m_Course.bSecondaryD) &&
               (QuarantineUnavailable() ? m_Course.bSecondaryD : m_Settings.Actions.bPrimaryMA)) {
        // The first virus name is preferred, and the general one stands in when it is empty.
        CVH_UT_String strName =
            rObject.m_strFirstVirusName.IsEmpty() ? rObject.m_strVirusName : rObject.m_strFirstVirusName;
        AddAlertLine(VHMSG_FILE_REMOVED, rObject.m_strObjectName, strName, CVH_UT_String());
        DetachFileAndRemoveReference(rObject, pAttachment);
        rObject.m_dwScanStatus = VH_STATUS_NOT_CLEANED;
        bChanged = TRUE;
    } else {
        bChanged = TRUE;
    }
    // Applied before the failure check, so the note is marked as changed even when putting the
    // object back failed.
    if (bChanged && m_pNote != nullptr)
        m_pNote->m_bChanged = 1;
    if (wAction != NOERROR) {
        rObject.m_dwScanStatus = VH_STATUS_NOT_SCANNED;
        CountLeftUncleaned(rObject);
        *pwStatus = wAction;
        return 0;
    }
    return 1;
}

// Swaps the note's attachment for the file at m_strScanPath, keeping its name and encoding. On
// success pAttachment describes the new item.
STATUS CVH_NS_ScanSession::ReAttachFile(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment) {
    if (pAttachment == nullptr)
        return 0x3315;
    NOTEHANDLE hNote = pAttachment->m_hNote;
    WORD wEncoding = 0;
    // The value must hold the leading type word and a whole FILEOBJECT before anything is read. If
    // it is shorter or cannot be locked, the encoding stays 0.
    if (pAttachment->m_dwValueLength >= sizeof(WORD) + sizeof(FILEOBJECT)) {
        if (BYTE* pValue = OSLockBlock(BYTE, pAttachment->m_bidValue); pValue != nullptr) {
            FILEOBJECT file{};
            // An item's value starts with its data type word, so the file object begins just after
            // it. ODSReadMemory then converts it from the stored layout into the host's structure.
            void* pCursor = pValue + sizeof(WORD);
            ODSReadMemory(&pCursor, _FILEOBJECT, &file, 1);
            OSUnlockBlock(pAttachment->m_bidValue);
            // Host type and compression type share one argument of the attach call. Taking both
            // from the original stores the replacement in the same way.
            wEncoding = static_cast<WORD>(file.HostType | file.CompressionType);
        }
    }
    // The cleaned file goes in first; the original leaves only once its replacement is there, so a
    // failure on either side keeps the note's attachment.
    CVH_UT_String strPath(rObject.m_strScanPath);
    // Works on a local copy, so the path in rObject keeps its form for the deletion later.
    strPath.ToBackslashes();
    STATUS status = NSFNoteAttachFile(hNote, "$FILE", 5, strPath.GetNative(),
                                      pAttachment->m_sTextValue.GetNative(), wEncoding);
    if (status != NOERROR)
        return status;
    BLOCKID bidNewItem{}, bidNewValue{};
    DWORD dwNewLength = 0;
    // The new item must be looked up before the detach, because undoing a failed detach needs its
    // block identifiers.
    BOOL bFound = LastFileItem(hNote, &bidNewItem, &bidNewValue, &dwNewLength);
    status = NSFNoteDetachFile(hNote, pAttachment->m_bidItem);
    if (status != NOERROR) {
        // The original could not be removed, so the new copy is taken out again; otherwise the
        // note would carry the attachment twice.
        if (bFound)
            NSFNoteDetachFile(hNote, bidNewItem);
        return status;
    }
    if (bFound) {
        // The old identifiers belong to the item just detached. Whoever uses pAttachment next must
        // find the replacement instead.
        pAttachment->m_bidItem = bidNewItem;
        pAttachment->m_bidValue = bidNewValue;
        pAttachment->m_dwValueLength = dwNewLength;
    }
    return NOERROR;
}

// The attach call takes a path, so the cleaned memory is first written to a temporary file and
// ReAttachFile does the rest. An object for which the engine reports no memory state is left as it
// is, with NOERROR.
STATUS CVH_NS_ScanSession::ReAttachMemoryFile(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment) {
    DWORD bMemory = 0, bEmptied = 0;
    if (!m_Engine.pEngineIO->GetMemoryState(rObject, &bMemory, &bEmptied) || !bMemory)
        return NOERROR;
    DWORD dwInitial = 0, dwSize = 0;
    DHANDLE hMemory = NULLHANDLE;
    m_Engine.pEngineIO->GetMemoryInfo(rObject, &dwInitial, &dwSize, &hMemory);
    BOOL bWritten = FALSE;
    {
        // The inner braces limit the lock to the writing, so it has ended before ReAttachFile
        // runs.
        CVH_UT_MemLock<const BYTE> block(hMemory);
        if (block.Get() == nullptr)
            return 0x107;
        // The temporary path is lent to m_strScanPath because ReAttachFile reads it from there. It
        // is emptied again on the later exits, so no path to a deleted file stays in the object.
        rObject.m_strScanPath =
            MakeTempFileName(*m_Paths.pstrScanDirectory, CVH_UT_String("vhx"), CVH_UT_String("tmp"));
        if (rObject.m_strScanPath.IsEmpty())
            return 0x107;
        FILE* pFile = WinRtFopen(rObject.m_strScanPath.GetNative(), "wb");
        if (pFile == nullptr) {
            DeleteFileW(rObject.m_strScanPath.GetWide());
            rObject.m_strScanPath.Empty();
            return 0x3301;
        }
        // For an emptied object nothing is written, and a file of zero bytes becomes the
        // replacement. Otherwise a short write counts as failure.
        bWritten = bEmptied || std::fwrite(block.Get(), 1, dwSize, pFile) == dwSize;
        // The close comes first in the condition so that it runs even after a failed write.
        // Buffered data may fail to reach the disk only at this point, so its result counts too.
        bWritten = std::fclose(pFile) == 0 && bWritten;
    }
    // ReAttachFile is called only for a completely written file; after a write error the note's
    // attachment has not been touched.
    STATUS status = bWritten ? ReAttachFile(rObject, pAttachment) : STATUS(0x3301);
    if (!m_Extract.bKeepTempFiles)
        DeleteFileW(rObject.m_strScanPath.GetWide());
    rObject.m_strScanPath.Empty();
    return status;
}

// Handles a file whose repair was requested but did not fully succeed: the alert text gets a line
// and the attachment leaves the note. It returns NOERROR, so callers do not take their failure
// path.
STATUS CVH_NS_ScanSession::NotRepairedFile(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment) {
    CVH_UT_String strName =
        rObject.m_strFirstVirusName.IsEmpty() ? rObject.m_strVirusName : rObject.m_strFirstVirusName;
    AddAlertLine(VHMSG_FILE_REMOVED, rObject.m_strObjectName, strName, CVH_UT_String());
    DetachFileAndRemoveReference(rObject, pAttachment);
    return NOERROR;
}

// Deletes the object by its name in the note. The note is marked as changed only if the deletion
// worked, and the status goes back to the caller, where a failure leads to CountLeftUncleaned.
STATUS CVH_NS_ScanSession::RemoveOLEObject(CVH_NS_ScanData& rObject) {
    if (m_pNote == nullptr)
        return VHERR_NOT_READY;
    STATUS status = NSFNoteDeleteOLE2Object(m_pNote->GetNoteHandle(), rObject.m_strOLEObjectName.GetNative());
    if (status == NOERROR)
        m_pNote->m_bChanged = 1;
    return status;
}

// Needs the record data that ProcessOLECDRecords copied, since the class, display format and flags
// come from there and not from rObject. Without it, or without a note, nothing is touched.
STATUS CVH_NS_ScanSession::ReAttachOLE(CVH_NS_ScanData& rObject, CDOLEOBJ_INFO* pOle) {
    if (m_pNote == nullptr || pOle == nullptr)
        return VHERR_NOT_READY;
    // The cleaned storage replaces the object under its name, with its class, display format and flags.
    if (STATUS status = RemoveOLEObject(rObject); status != NOERROR)
        return status;
    // The conversion is done on a copy, because PostScanAction still uses the path in rObject to
    // delete the file.
    CVH_UT_String strPath(rObject.m_strScanPath);
    strPath.ToBackslashes();
    STATUS status = NSFNoteAttachOLE2Object(
        m_pNote->GetNoteHandle(), strPath.GetNative(), rObject.m_strOLEObjectName.GetNative(),
        rObject.m_strOLEDescription.GetNative(), rObject.m_strOLEFieldName.GetNative(), pOle->OleObjClass,
        pOle->DisplayFormat, pOle->Flags);
    if (status == NOERROR)
        m_pNote->m_bChanged = 1;
    return status;
}

// The OLE counterpart of NotRepairedFile, except that the result of the removal is passed on. If
// the object cannot be deleted, PostScanAction reports it as not scanned and counts the finding as
// remaining.
STATUS CVH_NS_ScanSession::NotRepairedOLE(CVH_NS_ScanData& rObject) {
    CVH_UT_String strName =
        rObject.m_strFirstVirusName.IsEmpty() ? rObject.m_strVirusName : rObject.m_strFirstVirusName;
    // The order of the three texts must match the placeholders in the message: description, field
    // name, virus name.
    AddAlertLine(VHMSG_OLE_REMOVED, rObject.m_strOLEDescription, rObject.m_strOLEFieldName, strName);
    return RemoveOLEObject(rObject);
}

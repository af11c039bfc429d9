// The evidence of a note's findings in the quarantine database: one quarantine document per note with
// the finding and its source, and as its response a copy of the note marked as the suite's own.
#include <cstdio>
#include <cstring>
#include <string>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ItemValue.h"
#include "base/store/CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "antispam/CVH_UT_SpamMark.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/compound.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ods.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

// Records what a scan found in a note as a document in the quarantine database and stores a copy
// of the note there as its response. QuarantineOneNote drives this: the first finding creates,
// fills and saves the document and has WriteNoteCopy make the response, while later findings only
// add list entries. A rescan of such a copy instead reopens the document that is its parent. In
// between, the document stays open in m_Quarantine.hQuarantineCopy, and the configuration, form
// and readers helpers write into it, so it must be open before they run. What they add after the
// first save relies on bSaveQuarantineCopy asking for another.
#define VH_ITEM_OWNMARK "KVG101600"

namespace {

constexpr WORD kNameMax = 64;
constexpr WORD kSharedFieldFlag = 0x0800;
constexpr WORD kFieldSignature = 0xFF8A;
constexpr WORD kExceptionMessageBase = 0x337C;

STATUS SetText(NOTEHANDLE hNote, const char* pszItem, CVH_UT_String strValue) {
    const char* pszText = strValue.GetLMBCS();
    return NSFItemSetText(hNote, pszItem, pszText != nullptr ? pszText : "", strValue.GetLMBCSLength());
}

STATUS AppendListEntry(NOTEHANDLE hNote, const char* pszItem, CVH_UT_String strValue, BOOL bDuplicates) {
    const char* pszText = strValue.GetLMBCS();
    return NSFItemAppendTextList(hNote, pszItem, pszText != nullptr ? pszText : "", strValue.GetLMBCSLength(),
                                 bDuplicates);
}

// An originator ID starts with the same two fields that make up a UNID, followed by sequence data,
// so copying the leading bytes gives the note's UNID.
UNID UnidOf(NOTEHANDLE hNote) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
    UNID unid{};
    std::memcpy(&unid, &oid, sizeof unid);
    return unid;
}

// Our field record: the fixed part, then three formula texts and the field's name.
struct FieldRecord {
    WSIG Header;
    WORD Flags;
    WORD DefaultValueLength;
    WORD InputTranslationLength;
    WORD InputValidityLength;
    WORD NameLength;
};

struct SharedFieldWalk {
    NOTEHANDLE hTarget;
};

// Callback for EnumCompositeBuffer. Records that are not shared fields, or whose lengths do not
// add up, answer NOERROR so that the walk goes on; a failed append is returned to the walk
// instead.
STATUS CollectSharedField(char* pRecord, WORD wSignature, DWORD dwLength, void* pContext) {
    if (wSignature != kFieldSignature || dwLength < sizeof(FieldRecord))
        return NOERROR;
    FieldRecord field{};
    std::memcpy(&field, pRecord, sizeof field);
    if ((field.Flags & kSharedFieldFlag) == 0)
        return NOERROR;
    // The name follows the three formula texts. With a 14-byte fixed part and text lengths 10, 0
    // and 6 it starts at offset 30. Three WORD lengths cannot overflow the DWORD.
    DWORD dwAt =
        sizeof field + field.DefaultValueLength + field.InputTranslationLength + field.InputValidityLength;
    // The lengths come from the record itself. Testing dwAt first keeps the subtraction from
    // wrapping below zero, and together the two tests keep the name inside the record.
    if (dwAt > dwLength || field.NameLength > dwLength - dwAt)
        return NOERROR;
    std::string strName(pRecord + dwAt, field.NameLength);
    vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "Found a shared field: %s", strName.c_str());
    auto* pWalk = static_cast<SharedFieldWalk*>(pContext);
    // Duplicates are allowed, so a shared field placed twice on the form is listed twice.
    return NSFItemAppendTextList(pWalk->hTarget, "QN_SharedFields", strName.c_str(),
                                 static_cast<WORD>(strName.size()), TRUE);
}

// Copies every item of the name from one note to another, value and flags as they are.
STATUS CopyItem(NOTEHANDLE hFrom, NOTEHANDLE hTo, const char* pszItem) {
    BLOCKID bidItem{}, bidValue{};
    WORD wType = 0;
    DWORD dwLength = 0;
    STATUS status = NSFItemInfo(hFrom, pszItem, 0, &bidItem, &wType, &bidValue, &dwLength);
    if (status != NOERROR)
        return status;
    while (status == NOERROR) {
        WORD wFlags = 0;
        char szName[MAXITEMNAME + 1] = {};
        WORD wNameLength = 0;
        NSFItemQuery(hFrom, bidItem, szName, sizeof szName, &wNameLength, &wFlags, &wType, &bidValue,
                     &dwLength);
        CVH_UT_ItemValue value(bidValue, dwLength);
        if (!value.IsValid() || dwLength < sizeof(WORD))
            return ERR_ITEM_VALUE;
        // A stored value begins with its type word, but NSFItemAppend takes the type as an
        // argument, so the first two bytes are skipped. A five-character text has a dwLength of 7
        // and is appended with 5.
        if (STATUS wAppend = NSFItemAppend(hTo, wFlags, pszItem, 0, wType, value.Value() + sizeof(WORD),
                                           dwLength - sizeof(WORD));
            wAppend != NOERROR)
            return wAppend;
        // Any status other than NOERROR ends the loop, and the copy then counts as complete.
        status = NSFItemInfoNext(hFrom, bidItem, pszItem, 0, &bidItem, &wType, &bidValue, &dwLength);
    }
    return NOERROR;
}

STATUS CopyItemIfPresent(NOTEHANDLE hFrom, NOTEHANDLE hTo, const char* pszItem) {
    STATUS status = CopyItem(hFrom, hTo, pszItem);
    // ERR strips the flag bits that Notes may set in a status, so the comparison sees the bare
    // error code.
    return ERR(status) == ERR_ITEM_NOT_FOUND ? STATUS(NOERROR) : status;
}

} // namespace

// Answers 1 with the first UNID of the note's $REF list, or 0 with *pParent left as it was when
// the item is missing, of another type, too short or empty.
int CVH_NS_ScanSession::GetReference(NOTEHANDLE hNote, UNID* pParent) {
    BLOCKID bidValue{};
    WORD wType = 0;
    DWORD dwLength = 0;
    if (NSFItemInfo(hNote, "$REF", 4, nullptr, &wType, &bidValue, &dwLength) != NOERROR ||
        wType != TYPE_NOTEREF_LIST || dwLength < sizeof(WORD) + sizeof(LIST) + sizeof(UNID))
        return 0;
    CVH_UT_ItemValue value(bidValue, dwLength);
    if (!value.IsValid())
        return 0;
    LIST list{};
    // The value is a type word, the list header and then the UNIDs, 2 + 2 + 16 bytes at least. It
    // is read with memcpy because nothing guarantees the alignment of the structures inside it.
    std::memcpy(&list, value.Value() + sizeof(WORD), sizeof list);
    if (list.ListEntries == 0)
        return 0;
    std::memcpy(pParent, value.Value() + sizeof(WORD) + sizeof(LIST), sizeof *pParent);
    return 1;
}

// Makes the note a response to rParent. The note is normally a copy of the scanned one, so a $REF
// or mark it brought along has to go first; WriteNoteCopy sets the new mark afterwards.
STATUS CVH_NS_ScanSession::CreateResponse(NOTEHANDLE hNote, const UNID& rParent) {
    for (const char* pszItem : {"$REF", VH_ITEM_OWNMARK, "KVG101610"})
        if (NSFItemIsPresent(hNote, pszItem, 0))
            NSFItemDelete(hNote, pszItem, 0);
    // Built without the leading type word that GetReference has to skip, since NSFItemAppend
    // receives the type separately.
    BYTE value[sizeof(LIST) + sizeof(UNID)] = {};
    LIST list{};
    list.ListEntries = 1;
    std::memcpy(value, &list, sizeof list);
    std::memcpy(value + sizeof list, &rParent, sizeof rParent);
    return NSFItemAppend(hNote, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, value, sizeof value);
}

// The primary action is enough by itself; the secondary one counts only for an object that was not
// cleaned. Script, formula and content findings ask for the flag unless their check only logs, so
// a script finding under bScriptLogOnly needs one of the first two conditions.
BOOL CVH_NS_ScanSession::RescanFlagWanted(const CVH_NS_ScanData& rObject) const {
    return m_Course.bPrimaryMD ||
           (rObject.m_dwScanStatus == VH_STATUS_NOT_CLEANED && m_Settings.Actions.bSecondaryMD) ||
           (rObject.m_dwExceptionKind == VH_EXC_SCRIPT && !m_Settings.bScriptLogOnly) ||
           (rObject.m_dwExceptionKind == VH_EXC_FORMULA && !m_Settings.bFormulaLogOnly) ||
           (rObject.m_dwExceptionKind == VH_EXC_CONTENT && !m_Settings.bContentLogOnly);
}

// Gives "name (message)", taking the first virus name when the current one is empty. With neither
// name the result is empty, which tells AppendQuarantineFinding to add no name entry.
CVH_UT_String CVH_NS_ScanSession::QuarantineNameEntry(const CVH_NS_ScanData& rObject) const {
    CVH_UT_String strName =
        rObject.m_strVirusName.IsEmpty() ? rObject.m_strFirstVirusName : rObject.m_strVirusName;
    if (strName.IsEmpty())
        return strName;
    strName += " (";
    // The message number is the base plus the kind, so kind 2 reads message 0x337E. Renumbering
    // the kinds would therefore change the texts.
    strName +=
        MessageText(m_Task.pMessages, static_cast<WORD>(kExceptionMessageBase + rObject.m_dwExceptionKind));
    strName += ")";
    return strName;
}

// Adds one finding to two lists that take no duplicates. They do not run in parallel: two findings
// of one kind with different names leave one type entry and two name entries, and a finding
// without a name adds only its type.
STATUS CVH_NS_ScanSession::AppendQuarantineFinding(NOTEHANDLE hDocument, const CVH_NS_ScanData& rObject) {
    char szKind[16];
    std::snprintf(szKind, sizeof szKind, "%i", static_cast<int>(rObject.m_dwExceptionKind));
    if (STATUS status = AppendListEntry(hDocument, "QN_TypeOfException", CVH_UT_String(szKind), FALSE);
        status != NOERROR)
        return status;
    CVH_UT_String strName = QuarantineNameEntry(rObject);
    if (strName.IsEmpty())
        return NOERROR;
    return AppendListEntry(hDocument, "QN_VirusName", strName, FALSE);
}

// Fills the document as far as it can: failures of the individual fields are dropped, and only
// that of the rescan flag is returned.
STATUS CVH_NS_ScanSession::LogQuarantineData(NOTEHANDLE hDocument, CVH_NS_ScanData& rObject) {
    if (m_Paths.pstrServerName != nullptr && !m_Paths.pstrServerName->IsEmpty())
        SetText(hDocument, "QN_SourceServer", *m_Paths.pstrServerName);
    else
        vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "The server's name is not known");
    SetText(hDocument, "QN_EngineVersion", CVH_UT_String(m_Engine.szEngineVersion));
    char szDat[24];
    std::snprintf(szDat, sizeof szDat, "%lu", static_cast<unsigned long>(m_Engine.dwDatVersion));
    SetText(hDocument, "QN_DATVersion", CVH_UT_String(szDat));
    NSFItemSetTime(hDocument, "QN_TimeScanned", &rObject.m_tdScanTime);
    AppendQuarantineFinding(hDocument, rObject);
    // In this scan type the document already exists and was reopened by QuarantineOneNote.
    // Stopping here leaves its fields about the original note, its author and its recipients as
    // they were.
    if (m_Job.ScanType == 3)
        return NOERROR;
    SetText(hDocument, "QN_SourceDatabase",
            m_Paths.pstrDbPath != nullptr ? *m_Paths.pstrDbPath : CVH_UT_String());
    if (m_Paths.pstrRelDbPath != nullptr)
        SetText(hDocument, "QN_RelSourceDatabase", *m_Paths.pstrRelDbPath);
    SetText(hDocument, "QN_UNIDOfOriginal", UNIDText(m_NoteState.NoteUNID));
    UNID parent{};
    if (m_pNote != nullptr && GetReference(m_pNote->GetNoteHandle(), &parent))
        AppendListEntry(hDocument, "QN_OriginalRef", UNIDText(parent), TRUE);
    if (m_Mail.pstrSender != nullptr && !m_Mail.pstrSender->IsEmpty())
        AppendListEntry(hDocument, "QN_Author", *m_Mail.pstrSender, TRUE);
    // The first two bytes are the list's entry count, so a size of 2 or less holds no recipient.
    // The block has no type word and is appended whole.
    if (m_Mail.wToListSize > 2 && m_Mail.hToList != NULLHANDLE) {
        CVH_UT_MemLock<const BYTE> list(m_Mail.hToList);
        if (list.Get() != nullptr)
            NSFItemAppend(hDocument, ITEM_SUMMARY, "QN_Recipients", 13, TYPE_TEXT_LIST, list.Get(),
                          m_Mail.wToListSize);
    }
    if (RescanFlagWanted(rObject)) {
        if (STATUS status = NSFItemSetText(hDocument, "QN_RescanFlag", "1", 1); status != NOERROR) {
            vhTraceStatus(CVH_NS_SCANSESSION, status);
            return status;
        }
    }
    return NOERROR;
}

// Copies the items named OD_ or OA_ from the configuration document into the held quarantine
// document, not into the note passed in. Only a configuration document that cannot be opened is an
// error; an item that fails is traced and the rest still go over.
STATUS CVH_NS_ScanSession::CopyConfigData(NOTEHANDLE /*hNote*/) {
    NOTEHANDLE hConfig = NULLHANDLE;
    NOTEID configId = m_pConfig != nullptr ? m_pConfig->GetNoteID() : 0;
    if (m_hConfigDb == NULLHANDLE || configId == 0 ||
        NSFNoteOpen(m_hConfigDb, configId, 0, &hConfig) != NOERROR)
        return VHERR_NO_CONFIG_DOC;
    BLOCKID bidItem{}, bidValue{};
    WORD wType = 0;
    DWORD dwLength = 0;
    STATUS status = NSFItemInfo(hConfig, nullptr, 0, &bidItem, &wType, &bidValue, &dwLength);
    if (status != NOERROR)
        vhTraceStatus(CVH_NS_SCANSESSION, status);
    while (status == NOERROR) {
        char szName[kNameMax + 1] = {};
        WORD wNameLength = 0, wFlags = 0;
        NSFItemQuery(hConfig, bidItem, szName, sizeof szName, &wNameLength, &wFlags, &wType, &bidValue,
                     &dwLength);
        // A length of 2 is the type word alone, so such an item has no value to copy.
        if (dwLength > 2 && (std::strncmp(szName, "OD_", 3) == 0 || std::strncmp(szName, "OA_", 3) == 0)) {
            CVH_UT_ItemValue value(bidValue, dwLength);
            STATUS wAppend = value.IsValid()
                                 ? NSFItemAppend(m_Quarantine.hQuarantineCopy, wFlags, szName, wNameLength,
                                                 wType, value.Value() + sizeof(WORD), dwLength - sizeof(WORD))
                                 : STATUS(ERR_ITEM_VALUE);
            if (wAppend != NOERROR)
                vhTraceStatus(CVH_NS_SCANSESSION, wAppend);
        }
        status = NSFItemInfoNext(hConfig, bidItem, nullptr, 0, &bidItem, &wType, &bidValue, &dwLength);
    }
    NSFNoteClose(hConfig);
    return NOERROR;
}

// Copies $TITLE, $Info and $Body of the scanned note's form into hTarget. With bSharedFields it
// also lists the shared fields, and a form that cannot be found is accepted; without it that is
// ERR_NOT_FOUND.
STATUS CVH_NS_ScanSession::CopyFormItems(NOTEHANDLE hTarget, BOOL bSharedFields) {
    if (m_pNote == nullptr)
        return NOERROR;
    char szForm[kNameMax + 1] = {};
    // The result needs no test: the buffer starts zeroed, so a note without a Form item leaves the
    // name empty.
    NSFItemGetText(m_pNote->GetNoteHandle(), "Form", szForm, sizeof szForm);
    NOTEID formId = 0;
    // An empty name skips the lookup, and both an empty and an unknown name fall back to the
    // database's default form.
    if ((szForm[0] == '\0' || NIFFindDesignNote(m_hDb, szForm, NOTE_CLASS_FORM, &formId) != NOERROR) &&
        NSFDbGetSpecialNoteID(m_hDb, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &formId) != NOERROR)
        return bSharedFields ? NOERROR : STATUS(ERR_NOT_FOUND);
    NOTEHANDLE hForm = NULLHANDLE;
    if (STATUS status = NSFNoteOpen(m_hDb, formId, 0, &hForm); status != NOERROR)
        return status;
    // The form's items go as far as the form has them: a missing one is no failure.
    STATUS status = CopyItemIfPresent(hForm, hTarget, "$TITLE");
    if (status == NOERROR)
        status = CopyItemIfPresent(hForm, hTarget, "$Info");
    if (status == NOERROR) {
        BLOCKID bidValue{};
        WORD wType = 0;
        DWORD dwLength = 0;
        if (bSharedFields &&
            NSFItemInfo(hForm, "$Body", 5, nullptr, &wType, &bidValue, &dwLength) == NOERROR) {
            SharedFieldWalk walk{hTarget};
            // A failed walk costs only the list of shared fields, so it is traced and $Body is
            // still copied.
            if (STATUS wWalk = EnumCompositeBuffer(bidValue, dwLength, &CollectSharedField, &walk);
                wWalk != NOERROR)
                vhTraceStatus(CVH_NS_SCANSESSION, wWalk);
        }
        status = CopyItemIfPresent(hForm, hTarget, "$Body");
    }
    NSFNoteClose(hForm);
    return status;
}

// The items go into the held quarantine document; the copy itself is left without them.
STATUS CVH_NS_ScanSession::CopyStoredFormFields(NOTEHANDLE /*hNote*/) {
    return CopyFormItems(m_Quarantine.hQuarantineCopy, TRUE);
}

STATUS CVH_NS_ScanSession::MakeStoredForm(NOTEHANDLE hTarget) {
    STATUS status = CopyFormItems(hTarget, FALSE);
    // Notes uses a form stored in a document only when the document has no Form item. It is
    // removed only after the copy succeeded, so a failure leaves the target still naming its form.
    if (status == NOERROR && NSFItemIsPresent(hTarget, "Form", 4))
        NSFItemDelete(hTarget, "Form", 4);
    return status;
}

// Notes the readers of hNote in the held quarantine document without changing hNote. The entries
// of all readers fields go into one list.
STATUS CVH_NS_ScanSession::FindReadersFields(NOTEHANDLE hNote) {
    BLOCKID bidItem{}, bidValue{};
    WORD wType = 0;
    DWORD dwLength = 0;
    STATUS status = NSFItemInfo(hNote, nullptr, 0, &bidItem, &wType, &bidValue, &dwLength);
    while (status == NOERROR) {
        char szName[MAXITEMNAME + 1] = {};
        WORD wNameLength = 0, wFlags = 0;
        NSFItemQuery(hNote, bidItem, szName, sizeof szName, &wNameLength, &wFlags, &wType, &bidValue,
                     &dwLength);
        if ((wFlags & ITEM_READERS) != 0 && (wType == TYPE_TEXT || wType == TYPE_TEXT_LIST)) {
            WORD wEntries = NSFItemGetTextListEntries(hNote, szName);
            for (WORD i = 0; i < wEntries; ++i) {
                char szValue[kNameMax + 1] = {};
                WORD wValue = NSFItemGetTextListEntry(hNote, szName, i, szValue, sizeof szValue);
                if (wValue == 0)
                    continue;
                // Only the first readers field with a non-empty entry gives its name; later fields
                // add their entries under it.
                if (!NSFItemIsPresent(m_Quarantine.hQuarantineCopy, "QN_ReadersFieldName", 0))
                    NSFItemSetText(m_Quarantine.hQuarantineCopy, "QN_ReadersFieldName", szName, wNameLength);
                if (STATUS wAppend = NSFItemAppendTextList(m_Quarantine.hQuarantineCopy,
                                                           "QN_CopyOfReadersField", szValue, wValue, TRUE);
                    wAppend != NOERROR)
                    return wAppend;
            }
        }
        status = NSFItemInfoNext(hNote, bidItem, nullptr, 0, &bidItem, &wType, &bidValue, &dwLength);
    }
    return NOERROR;
}

// Closes the handle without saving, so additions since the last update are lost, while a document
// already saved stays in the database. bQuarantined is not touched; a caller that had set it must
// clear it.
void CVH_NS_ScanSession::ForgetQuarantineDocument() {
    if (m_Quarantine.hQuarantineCopy != NULLHANDLE)
        NSFNoteClose(m_Quarantine.hQuarantineCopy);
    m_Quarantine.hQuarantineCopy = NULLHANDLE;
    m_Quarantine.bSaveQuarantineCopy = 0;
}

// Called for each finding. bQuarantined separates the first from the later ones and is set only
// when the document, and the copy where one is made, are complete.
STATUS CVH_NS_ScanSession::QuarantineOneNote(CVH_NS_ScanData& rObject) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::QuarantineOneNote");
    if (QuarantineUnavailable())
        return m_Quarantine.wQuarantineStatus;
    if (m_Job.ScanType == 3 && !m_Quarantine.bQuarantined) {
        // The scanned note is the copy: its parent is the quarantine document to update.
        UNID parent{};
        if (m_pNote == nullptr || !GetReference(m_pNote->GetNoteHandle(), &parent))
            return ERR_NOT_FOUND;
        if (STATUS status = NSFNoteOpenByUNID(m_hDb, &parent, 0, &m_Quarantine.hQuarantineCopy);
            status != NOERROR) {
            m_Quarantine.hQuarantineCopy = NULLHANDLE;
            return status;
        }
        m_Quarantine.QuarantineUNID = UnidOf(m_Quarantine.hQuarantineCopy);
        m_Quarantine.bQuarantined = 1;
        // The findings of the earlier scan are removed so that the lists hold only what this scan
        // finds.
        for (const char* pszItem : {"QN_TypeOfException", "QN_VirusName"})
            if (NSFItemIsPresent(m_Quarantine.hQuarantineCopy, pszItem, 0))
                NSFItemDelete(m_Quarantine.hQuarantineCopy, pszItem, 0);
        LogQuarantineData(m_Quarantine.hQuarantineCopy, rObject);
        m_Quarantine.bSaveQuarantineCopy = 1;
        return NOERROR;
    }
    if (m_Course.bClean && m_Course.bCleanWithoutCopy)
        return NOERROR;
    // Additions here stay in the open document until it is saved again; bSaveQuarantineCopy was
    // set together with bQuarantined. Without an open document there is nothing to add to.
    if (m_Quarantine.bQuarantined) {
        if (m_Quarantine.hQuarantineCopy == NULLHANDLE)
            return NOERROR;
        if (STATUS status = AppendQuarantineFinding(m_Quarantine.hQuarantineCopy, rObject);
            status != NOERROR) {
            ForgetQuarantineDocument();
            m_Quarantine.bQuarantined = 0;
            return status;
        }
        return NOERROR;
    }
    if (m_Quarantine.hQuarantineDb == NULLHANDLE)
        return VHERR_NO_QUARANTINE_DB;

    if (STATUS status = NSFNoteCreate(m_Quarantine.hQuarantineDb, &m_Quarantine.hQuarantineCopy);
        status != NOERROR) {
        m_Quarantine.hQuarantineCopy = NULLHANDLE;
        return status;
    }
    LogQuarantineData(m_Quarantine.hQuarantineCopy, rObject);
    STATUS status = NSFItemSetText(m_Quarantine.hQuarantineCopy, "Form", "(Quarantine)", MAXWORD);
    // Saved before the copy is written, so that the response refers to a parent that is already in
    // the database.
    if (status == NOERROR)
        status = NSFNoteUpdate(m_Quarantine.hQuarantineCopy, 0);
    if (status != NOERROR) {
        ForgetQuarantineDocument();
        return status;
    }
    m_Quarantine.QuarantineUNID = UnidOf(m_Quarantine.hQuarantineCopy);
    // This scan type keeps only the document and makes no copy of the note.
    if (m_Job.ScanType == 2) {
        m_Quarantine.bSaveQuarantineCopy = 1;
        m_Quarantine.bQuarantined = 1;
        return NOERROR;
    }

    NOTEHANDLE hCopy = NULLHANDLE;
    status =
        WriteNoteCopy(m_Quarantine.hQuarantineDb, m_Quarantine.QuarantineUNID, VH_ITEM_OWNMARK, TRUE, &hCopy);
    if (hCopy != NULLHANDLE)
        NSFNoteClose(hCopy);
    if (status != NOERROR) {
        ForgetQuarantineDocument();
        return status;
    }
    // WriteNoteCopy has added configuration, readers and form data to the document since its
    // update above, so it needs saving once more.
    m_Quarantine.bSaveQuarantineCopy = 1;
    m_Quarantine.bQuarantined = 1;
    return NOERROR;
}

// Each step runs only while status is NOERROR, so the first failure falls through to the single
// exit that closes the copy. Even then the held quarantine document may already have received
// items.
STATUS CVH_NS_ScanSession::WriteNoteCopy(DBHANDLE hDb, const UNID& rParent, const char* pszMarkItem,
                                         BOOL bWithConfig, NOTEHANDLE* phCopy) {
    *phCopy = NULLHANDLE;
    NOTEHANDLE hCopy = NULLHANDLE;
    STATUS status =
        m_pNote != nullptr ? NSFNoteCopy(m_pNote->GetNoteHandle(), &hCopy) : STATUS(ERR_NOTE_NOT_OPEN);
    if (status != NOERROR)
        return status;
    if (bWithConfig)
        status = CopyConfigData(hCopy);
    // Each copy gets an identity of its own in its database: every document names its own copy.
    ORIGINATORID oid{};
    if (status == NOERROR)
        status = NSFDbGenerateOID(hDb, &oid);
    if (status == NOERROR) {
        // A note ID of 0 makes NSFNoteUpdate add a new note. Together with the new OID and
        // database handle it detaches the copy from the scanned note, which would otherwise still
        // be the one addressed.
        NOTEID noId = 0;
        NSFNoteSetInfo(hCopy, _NOTE_OID, &oid);
        NSFNoteSetInfo(hCopy, _NOTE_ID, &noId);
        NSFNoteSetInfo(hCopy, _NOTE_DB, &hDb);
        status = CreateResponse(hCopy, rParent);
    }
    if (status == NOERROR)
        status = FindReadersFields(hCopy);
    // The mark's value is "Y" when the copy carries a stored form, recognised by $Info, and "N"
    // when it does not. In the second case the form's items are kept in the quarantine document.
    const char* pszMark = "N";
    if (status == NOERROR) {
        if (NSFItemIsPresent(hCopy, "$Info", 5)) {
            status = NSFItemSetText(m_Quarantine.hQuarantineCopy, "QN_HadStoredForm", "1", 1);
            pszMark = "Y";
        } else {
            status = CopyStoredFormFields(hCopy);
        }
    }
    // The mark tells the hook that the suite wrote this note; only this installation can prove it.
    if (status == NOERROR)
        status = NSFItemSetText(hCopy, pszMarkItem, pszMark, 1);
    // The mark must be in the note before this call, and the save must follow it, so that whatever
    // the call adds to the note is stored too.
    if (status == NOERROR)
        status = CVH_UT_SpamMark::ProveMark(hCopy, pszMarkItem);
    if (status == NOERROR)
        status = NSFNoteUpdate(hCopy, 0);
    if (status != NOERROR) {
        NSFNoteClose(hCopy);
        return status;
    }
    *phCopy = hCopy;
    return NOERROR;
}

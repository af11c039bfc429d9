// Dates and versions of this server: the notices that report them, kept as items of the
// server-specific entry and written into the server-specific document; and the on-access rescan
// request to the on-demand scanner.
#include <cstring>
#include <ctime>
#include <vector>
#include "notesrt/ostime.h"
#include "configtask/Include/CVH_CM_DocMan.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

inline constexpr WORD MSG_OD_OA_RESCAN = 0x0129;
// An age equal to this limit still counts as too recent, because UpdateCleanDateDb compares with
// <=. With a last write at 1000, a notice at 1300 is not written to the document and one at 1301
// is.
inline constexpr long long CM_CLEAN_DATE_WRITE_SECONDS = 300;
inline constexpr WORD ITEM_SUMMARY_FLAG = 4;
// The longest date text accepted, without its terminator. UpdateLastScannedMem adds one byte to
// its buffer for that.
inline constexpr WORD CM_DATE_TEXT_BYTES = 80;

#pragma pack(push, 1)
// Packing puts the fields at offsets 0, 2, 6, 10 and 18, which gives 2 + 4 + 4 + 8 + 8 = 26 bytes.
// With default alignment two bytes of padding would follow wMsgID and the record would grow to 28.
struct OD_OA_RESCAN_MSG {
    WORD wMsgID;
    DWORD dwReserved1;
    DWORD dwReserved2;
    TIMEDATE From;
    TIMEDATE To;
};
#pragma pack(pop)
static_assert(sizeof(OD_OA_RESCAN_MSG) == 26, "the on-demand scanner reads this record");

// Parameter blocks are plain bytes, so a value may start at an address unsuitable for its type;
// copying it avoids a misaligned read. The caller must know that offset + sizeof(T) bytes are
// there, as no length is passed, and T must be trivially copyable.
template <typename T> T ParamAt(const BYTE* params, size_t offset) {
    T value{};
    std::memcpy(&value, params + offset, sizeof value);
    return value;
}

// Ties one request code to the item name in the server entry, the item name in the document, and
// the trace texts before and after the update.
struct TextFact {
    WORD wCode;
    const char* pszEntryItem;
    const char* pszDocItem;
    const char* pszStart;
    const char* pszDone;
};
// Notice searches this table for codes without a case of their own. A further text notice needs
// only a row here, provided its parameters also begin with the DWORD that CM_TakeTextBlock
// accepts.
constexpr TextFact kTextFacts[] = {
    {CMREQ_SET_ENGINE_VERSION, "CurrentEngineVersion", "SS_CurrentEngineVersion",
     "Updating Current Engine Version field in SS doc ...", "Current Engine Version field updated OK."},
    {CMREQ_SET_DAT_VERSION, "CurrentDATVersion", "SS_CurrentDATVersion",
     "Updating Current Dat Version field in SS doc ...", "Current Dat Version field updated OK."},
    {CMREQ_SET_EXTRADAT_COUNT, "CurrentExtraDATViruses", "SS_CurrentExtraDATViruses",
     "Updating Current Extra Dat Viruses field in SS doc ...", "Current Extra Dat Viruses field updated OK."},
    {CMREQ_SET_EXTRADAT_LIST, "SS_CurrentExtraDATVirusList", "SS_CurrentExtraDATVirusList",
     "Updating Current Extra Dat Viruse List field in SS doc ...",
     "Current Extra Dat Virus List field updated OK."},
};

// UpdateCleanDateDb uses only the difference between two of these values, so the starting point of
// the count does not matter there.
long long NowSeconds() {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    // Hundredths since 1601 in the runtime's ordered form.
    const unsigned long long ull = (static_cast<unsigned long long>(now.Innards[1]) << 32) | now.Innards[0];
    return static_cast<long long>(ull / 100);
}

// Lets the update methods report a thrown CVH_UT_Exception the same way as a returned STATUS.
// Exceptions of other types, such as std::bad_alloc, still pass through to the caller.
template <typename F> STATUS Guarded(F f) {
    try {
        return f();
    } catch (const CVH_UT_Exception& e) {
        return e.GetStatus();
    }
}

} // namespace

// Updates the entry in memory first and the document only if that worked. The caller gets no
// result: a failure kept in status is traced at the end, and a code that matches neither a case
// nor a table row does nothing.
void CVH_CM_DocMan::Notice(const Taken& taken) {
    const BYTE* params = taken.params;
    STATUS status = NOERROR;
    switch (taken.wCode) {
    case CMREQ_OA_RESCAN_TO_OD: {
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "Sending OA rescan messages to OD ...");
        const TIMEDATE to = ParamAt<TIMEDATE>(params, 0);
        SendOARescan(&to);
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "OA rescan messages to OD sent OK.");
        return;
    }
    case CMREQ_SET_OA_CLEAN_DATE: {
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "Processing request for OA Clean Date ...");
        TIMEDATE_PAIR value{};
        value.Lower = ParamAt<TIMEDATE>(params, 0);
        CVH_CM_Item* pItem = nullptr;
        try {
            pItem = new CVH_CM_Item(CVH_UT_String("LastOAScanDate"), CM_ITEM_TIME, &value, 1);
        } catch (const CVH_UT_Exception&) {
            return; // acknowledged only
        }
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "Updating OA Clean Date ...");
        // The item belongs to this method until the entry has accepted it, hence the delete on
        // failure. After success it must not be deleted here, even if the document write then
        // fails.
        if (status = UpdateCleanDateMem(pItem); status != NOERROR) {
            delete pItem;
            break;
        }
        if (status = UpdateCleanDateDb(pItem); status == NOERROR)
            vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "OA Clean Date field updated OK.");
        break;
    }
    case CMREQ_SET_OD_SCAN_START: {
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "Updating OD Scan Start Date ...");
        CVH_CM_Item* pWritten = nullptr;
        // The parameters are a TIMEDATE in bytes 0 to 7 followed by the DWORD key at offset 8.
        status = UpdateLastScannedMem(ParamAt<TIMEDATE>(params, 0), ParamAt<DWORD>(params, 8), &pWritten);
        // pWritten is set only when the memory update succeeds, so the order of this test keeps a
        // null item away from UpdateLastScannedDb.
        if (status == NOERROR && (status = UpdateLastScannedDb(pWritten)) == NOERROR)
            vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "OD Scan Start Date field updated OK.");
        break;
    }
    default:
        for (const TextFact& fact : kTextFacts) {
            if (fact.wCode != taken.wCode)
                continue;
            // The text is taken only after the code has matched, since for other codes the first
            // DWORD need not stand for a text block.
            const CVH_UT_String strValue = CM_TakeTextBlock(ParamAt<DWORD>(params, 0));
            vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", fact.pszStart);
            CVH_CM_Item* pWritten = nullptr;
            status = UpdateTextFactMem(fact.pszEntryItem, strValue, &pWritten);
            if (status == NOERROR && (status = UpdateTextFactDb(fact.pszDocItem, pWritten)) == NOERROR)
                vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", fact.pszDone);
        }
        break;
    }
    if (status != NOERROR)
        vhTraceStatus(CVH_CM_DOCMAN, status);
}

// Asks for a rescan of the span from the stored LastOAScanDate up to *pTo. The start is the value
// that UpdateCleanDateMem last put into the entry.
STATUS CVH_CM_DocMan::SendOARescan(const TIMEDATE* pTo) {
    CVH_CM_LocConfig* pEntry = FindServerSpecificConfig();
    if (pEntry == nullptr)
        return VHERR_CM_NO_SERVER_ENTRY;
    // The record is packed: its times are filled from aligned copies.
    TIMEDATE from;
    // This start remains if the item is absent, empty or not a time, so the request then covers
    // everything up to *pTo.
    TimeConstant(TIMEDATE_MINIMUM, &from);
    CVH_CM_Item* pItem = nullptr;
    if (pEntry->GetItem(CVH_UT_String("LastOAScanDate"), &pItem) == NOERROR && pItem->GetCount() > 0 &&
        (pItem->GetType() == CM_ITEM_TIME || pItem->GetType() == CM_ITEM_TIMELIST))
        from = pItem->GetTimeValue(0).Lower;
    OD_OA_RESCAN_MSG msg{};
    msg.wMsgID = MSG_OD_OA_RESCAN;
    msg.From = from;
    msg.To = *pTo;
    // Without a queue the request is dropped and still counts as success; it is not kept for
    // later.
    if (m_pODQueue == nullptr)
        return NOERROR;
    return m_pODQueue->MQSendStructMsg(&msg, sizeof msg, 0xFFFF);
}

// On success the entry holds pItem; on failure it stays with the caller, which deletes it. The old
// item is removed first so that the name does not occur twice.
STATUS CVH_CM_DocMan::UpdateCleanDateMem(CVH_CM_Item* pItem) {
    CVH_UT_TraceScope trace(CVH_CM_DOCMAN, "CVH_CM_LocalCache::UpdateCleanDateMem");
    return Guarded([&]() -> STATUS {
        CVH_CM_LocConfig* pEntry = FindServerSpecificConfig();
        if (pEntry == nullptr)
            return VHERR_CM_NO_SERVER_ENTRY;
        pEntry->RemoveItem(CVH_UT_String("LastOAScanDate"));
        return pEntry->AppendItem(pItem);
    });
}

// Limits how often the document is saved. A skipped date returns NOERROR and is not written later
// by itself: the entry in memory already has it, and the document catches up with the first notice
// after the wait.
STATUS CVH_CM_DocMan::UpdateCleanDateDb(const CVH_CM_Item* pItem) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::UpdateCleanDateDb");
    const long long llNow = NowSeconds();
    if (llNow - m_llLastCleanDateWrite <= CM_CLEAN_DATE_WRITE_SECONDS)
        return NOERROR;
    // Before the write: a failing one starts a new wait as well.
    m_llLastCleanDateWrite = llNow;
    const TIMEDATE when = const_cast<CVH_CM_Item*>(pItem)->GetTimeValue(0).Lower;
    return WriteServerDocItem("SS_LastOAScanDate", nullptr, 0, &when);
}

// Keeps one text per key in the form "key|date". The text for dwKey is replaced in its place, or
// added at the end if there is none, and texts of other keys are carried over. On success
// *ppWritten points to the item now held by the entry, so the caller must not delete it.
STATUS CVH_CM_DocMan::UpdateLastScannedMem(TIMEDATE Start, DWORD dwKey, CVH_CM_Item** ppWritten) {
    CVH_UT_TraceScope trace(CVH_CM_DOCMAN, "CVH_CM_LocalCache::UpdateLastScannedMem");
    return Guarded([&]() -> STATUS {
        CVH_CM_LocConfig* pEntry = FindServerSpecificConfig();
        if (pEntry == nullptr)
            return VHERR_CM_NO_SERVER_ENTRY;
        char szDate[CM_DATE_TEXT_BYTES + 1] = {};
        WORD wLength = 0;
        if (STATUS status =
                ConvertTIMEDATEToText(nullptr, nullptr, &Start, szDate, CM_DATE_TEXT_BYTES, &wLength);
            status != NOERROR)
            return status;
        // The buffer has 81 bytes, so even a full length of 80 leaves index 80 for the terminator.
        szDate[wLength] = 0;
        // The bar belongs to the compared prefix: key 1 gives "1|", which does not match a text
        // beginning "12|".
        const std::string strKey = std::to_string(dwKey) + "|";
        CVH_UT_String strValue((strKey + szDate).c_str());
        const CVH_UT_String strKeyText(strKey.c_str());

        std::vector<CVH_UT_String> values;
        BOOL bReplaced = FALSE;
        CVH_CM_Item* pOld = nullptr;
        if (pEntry->GetItem(CVH_UT_String("LastODScanDate"), &pOld) == NOERROR &&
            (pOld->GetType() == CM_ITEM_TEXT || pOld->GetType() == CM_ITEM_TEXTLIST)) {
            for (WORD i = 0; i < pOld->GetCount(); ++i) {
                const CVH_UT_String& strOld = *pOld->GetTextValue(i);
                if (strOld.Left(strKeyText.GetLength()) == strKeyText) {
                    values.push_back(strValue);
                    bReplaced = TRUE;
                } else {
                    values.push_back(strOld);
                }
            }
        }
        if (!bReplaced)
            values.push_back(strValue);
        // Pointers are collected only once values is complete, because a later push_back could
        // move the strings and leave them dangling.
        std::vector<CVH_UT_String*> pointers;
        for (CVH_UT_String& str : values)
            pointers.push_back(&str);
        // Built before the old item is removed: should the constructor throw, the entry still has
        // its previous list.
        auto* pItem = new CVH_CM_Item(CVH_UT_String("LastODScanDate"), CM_ITEM_TEXTLIST, pointers.data(),
                                      static_cast<WORD>(pointers.size()));
        if (STATUS status = pEntry->RemoveItem(CVH_UT_String("LastODScanDate")); status != NOERROR) {
            delete pItem;
            return status;
        }
        *ppWritten = pItem;
        STATUS status = pEntry->AppendItem(pItem);
        if (status != NOERROR) {
            delete pItem;
            *ppWritten = nullptr;
        }
        return status;
    });
}

// Writes the whole list, not just the changed text, because WriteServerDocItem replaces the
// document's item. The pointers refer to texts of pItem, which must stay alive until the call
// returns.
STATUS CVH_CM_DocMan::UpdateLastScannedDb(const CVH_CM_Item* pItem) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::UpdateLastScannedDb");
    auto* pSource = const_cast<CVH_CM_Item*>(pItem);
    std::vector<CVH_UT_String*> texts;
    for (WORD i = 0; i < pSource->GetCount(); ++i)
        texts.push_back(pSource->GetTextValue(i));
    return WriteServerDocItem("SS_LastODScanDate", texts.data(), static_cast<WORD>(texts.size()), nullptr);
}

// Replaces the item in the entry with a single text. *ppWritten receives the new item, or null if
// the append fails; if the server entry is not found it is left untouched.
STATUS CVH_CM_DocMan::UpdateTextFactMem(const char* pszItem, const CVH_UT_String& strValue,
                                        CVH_CM_Item** ppWritten) {
    CVH_UT_TraceScope trace(CVH_CM_DOCMAN, "CVH_CM_LocalCache::UpdateTextFactMem");
    return Guarded([&]() -> STATUS {
        CVH_CM_LocConfig* pEntry = FindServerSpecificConfig();
        if (pEntry == nullptr)
            return VHERR_CM_NO_SERVER_ENTRY;
        pEntry->RemoveItem(CVH_UT_String(pszItem));
        // The item is built from an array of non-const string pointers, so the const argument is
        // copied to get one.
        CVH_UT_String strCopy(strValue);
        CVH_UT_String* pValue = &strCopy;
        auto* pItem = new CVH_CM_Item(CVH_UT_String(pszItem), CM_ITEM_TEXT, &pValue, 1);
        STATUS status = pEntry->AppendItem(pItem);
        if (status != NOERROR) {
            delete pItem;
            pItem = nullptr;
        }
        *ppWritten = pItem;
        return status;
    });
}

STATUS CVH_CM_DocMan::UpdateTextFactDb(const char* pszDocItem, const CVH_CM_Item* pItem) {
    CVH_UT_TraceScope trace(CVH_CM_DOCMAN, "CVH_CM_LocalCache::UpdateTextFactDb");
    CVH_UT_String* pText = const_cast<CVH_CM_Item*>(pItem)->GetTextValue(0);
    return WriteServerDocItem(pszDocItem, &pText, 1, nullptr);
}

// Replaces one item of the server's configuration note and saves the note. A non-null pTime
// selects a time item and the texts are ignored; otherwise ppTexts must hold wTexts pointers.
// Update is reached only after the append has succeeded.
STATUS CVH_CM_DocMan::WriteServerDocItem(const char* pszItem, CVH_UT_String* const* ppTexts, WORD wTexts,
                                         const TIMEDATE* pTime) {
    return Guarded([&]() -> STATUS {
        CVH_UT_Note note;
        if (STATUS status = GetAVDb().GetNote(GetServerConfigNoteID(), note, 0); status != NOERROR)
            return status;
        const CVH_UT_String strName(pszItem);
        // A list even of one text: the document keeps lists in these items.
        CVH_UT_Item* pItem =
            pTime != nullptr
                ? new CVH_UT_Item(note.GetNoteHandle(), strName, pTime, 1, nullptr, 0, ITEM_SUMMARY_FLAG)
                : new CVH_UT_Item(note.GetNoteHandle(), strName, ppTexts, wTexts, ITEM_SUMMARY_FLAG);
        // A note can hold several items of the same name, so the old one is deleted before the new
        // one is appended.
        note.DeleteItem(strName);
        if (STATUS status = note.AppendItem(pItem); status != NOERROR) {
            // The note has not taken the item over when the append fails, so it is freed here.
            delete pItem;
            return status;
        }
        // Filed: the note owns the item now.
        return note.Update(0);
    });
}

// Adding configuration documents to the index: which documents concern this server, the items the
// system depends on, the server-specific settings in notes.ini, and deleting entries again.
#include <cmath>
#include <cstdint>
#include <cwchar>
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

// A number item's first value, or a text item's text read as a number.
BOOL ReadNumber(CVH_UT_Note* pNote, const char* pszItem, double* pdValue) {
    CVH_UT_Item item;
    if (pNote->GetItem(CVH_UT_String(pszItem), item, VH_ITEMS_ANY) != NOERROR)
        return FALSE;
    if (item.m_wDataType == TYPE_NUMBER || item.m_wDataType == TYPE_NUMBER_RANGE) {
        *pdValue = item.GetNumber(0);
        return TRUE;
    }
    CVH_UT_String strText = item.GetText(0);
    std::u16string text(strText.GetWide(), strText.GetLength());
    std::string ascii(text.begin(), text.end());
    char* pEnd = nullptr;
    *pdValue = std::strtod(ascii.c_str(), &pEnd);
    // pEnd moves only if strtod consumed something: "64 MB" gives 64 and TRUE, while empty text or
    // "none" gives FALSE.
    return pEnd != ascii.c_str();
}

// Truncated to a whole number and taken as an unsigned 32-bit value, as the setup means it: -1 is
// the largest budget.
DWORD AsUnsigned(double dValue) {
    // NaN and infinity can get here because strtod accepts the words "nan" and "inf". As 0 they
    // are refused as a budget by AddSSConfig.
    if (!std::isfinite(dValue))
        return 0;
    const double dWhole = std::trunc(dValue);
    if (dWhole >= 4294967295.0)
        return 0xFFFFFFFF;
    if (dWhole <= -2147483648.0)
        return 0x80000000;
    // Going through int64_t makes negative values wrap: -1.7 is truncated to -1 and becomes
    // 0xFFFFFFFF. Casting a negative double straight to DWORD would be undefined.
    return static_cast<DWORD>(static_cast<int64_t>(dWhole));
}

} // namespace

// Overwrites *pstrText on failure too, with an empty string, so a caller that wants a default has
// to assign it after the call, as AddSSConfig does.
STATUS CVH_CM_LocalCache::ReadText(CVH_UT_Note* pNote, const char* pszItem, CVH_UT_String* pstrText) {
    CVH_UT_Item item;
    STATUS status = pNote->GetItem(CVH_UT_String(pszItem), item, VH_ITEMS_ANY);
    *pstrText = status == NOERROR ? item.GetText(VH_ITEM_ALL_ENTRIES) : CVH_UT_String();
    return status;
}

// The constructor signals failure by throwing; here that becomes a status the Add methods can
// return. *pEntry is assigned only once construction has succeeded.
STATUS CVH_CM_LocalCache::MakeEntry(CVH_UT_Note* pNote, WORD wKind, BOOL bServerValues, ConfigPtr* pEntry) {
    try {
        *pEntry = std::make_unique<CVH_CM_LocConfig>(*pNote, wKind, bServerValues, CVH_UT_String());
        return NOERROR;
    } catch (const CVH_UT_Exception& e) {
        vhTrace(CVH_CM_LOCALCACHE, DBG_ERROR, "CVH_CM_LocalCache: no entry for note %X (0x%X)",
                pNote->GetNoteID(), e.GetStatus());
        return e.GetStatus();
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
}

// The order is server name, budget, entry, hook and application settings, outbreak counter. A
// failure in one of the first three ends the method, and the later settings keep their earlier
// values.
STATUS CVH_CM_LocalCache::AddSSConfig(NOTEID NoteID, CVH_UT_Note* pNote) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::AddSSConfig");
    try {
        CVH_UT_String strServer;
        if (STATUS status = ReadText(pNote, "SS_ServerName", &strServer); status != NOERROR) {
            ReportMissingItem("SS_ServerName");
            return status;
        }
        BOOL bOurs = FALSE;
        if (STATUS status = m_Server.Denotes(strServer, &bOurs); status != NOERROR || !bOurs)
            return status;
        double dBudget = 0;
        if (!ReadNumber(pNote, "SS_MaxCMMemory", &dBudget)) {
            ReportMissingItem("SS_MaxCMMemory");
            return VHERR_CM_BAD_BUDGET;
        }
        const DWORD dwBudget = AsUnsigned(dBudget);
        // Refused before anything is stored, so a budget from an earlier document stays in force.
        // A value such as 0.5 truncates to 0 and ends here too.
        if (dwBudget == 0)
            return VHERR_CM_BAD_BUDGET;
        m_dwBudget = dwBudget;
        // ApplyServerValues leaves out the entry with this ID when it collects the on-access and
        // on-demand documents, so it must name the current server-specific document by then.
        m_ServerNoteID = NoteID;
        ConfigPtr pEntry;
        if (STATUS status = MakeEntry(pNote, CM_KIND_ANTIVIRUS, FALSE, &pEntry); status != NOERROR)
            return status;
        PutUnserved(std::move(pEntry));

        CVH_UT_String strReads;
        if (ReadText(pNote, "SS_DisableReadHook", &strReads) != NOERROR)
            strReads = "0";
        CVH_UT_Settings::Set(TxSetting::VHX_EXCLUDE_READS, strReads);
        CVH_UT_String strFlag, strApps("*NONE*");
        // The list counts only with the flag at "1"; "a|b" is then stored as "a,b". A failed read
        // has emptied strApps, hence the second "*NONE*" in the else branch.
        if (ReadText(pNote, "SS_ExcludeAppsFlag", &strFlag) == NOERROR && strFlag == "1" &&
            ReadText(pNote, "SS_AppsToExclude", &strApps) == NOERROR)
            strApps.Replace(CVH_Char(u'|'), CVH_Char(u','));
        else
            strApps = "*NONE*";
        CVH_UT_Settings::Set(TxSetting::APPLNS_EXCLUDE, strApps);

        double dOutbreak = 0;
        m_wOutbreakStatus = ReadNumber(pNote, "OB_OutbreakStatus", &dOutbreak)
                                ? static_cast<WORD>(AsUnsigned(dOutbreak) & 0xFFFF)
                                : 0;
        // The counter is reduced to 0 or 1, so going from 2 to 3 does not change the flag.
        // NoteOutbreakFlag still marks the server values stale whenever it gets 1, and
        // ApplyServerValues does the rebuild later.
        NoteOutbreakFlag(m_wOutbreakStatus != 0 ? 1 : 0);
        return NOERROR;
    } catch (const CVH_UT_Exception& e) {
        return e.GetStatus();
    }
}

// *pdwSchedule becomes 1 once the document proves to be this server's, and stays 1 even if making
// the entry fails afterwards. Other forms, other servers and an unreadable server name leave it at
// 0.
STATUS CVH_CM_LocalCache::AddServerDocConfig(NOTEID NoteID, CVH_UT_Note* pNote, const CVH_UT_String* pstrForm,
                                             DWORD* pdwSchedule) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::AddServerDocConfig");
    if (pdwSchedule == nullptr || NoteID == 0 || pstrForm == nullptr)
        return VHERR_MISSING_ARGUMENT;
    *pdwSchedule = 0;
    if (*pstrForm != "ServerDoc")
        return NOERROR;
    CVH_UT_String strServer;
    if (STATUS status = ReadText(pNote, "ServerName", &strServer); status != NOERROR) {
        ReportMissingItem("ServerName");
        return status;
    }
    BOOL bOurs = FALSE;
    if (STATUS status = m_Server.Denotes(strServer, &bOurs); status != NOERROR || !bOurs)
        return status;
    *pdwSchedule = 1;
    ConfigPtr pEntry;
    if (MakeEntry(pNote, CM_KIND_ANTISPAM, FALSE, &pEntry) != NOERROR)
        return VHERR_QUEUE_ALLOC;
    m_SpamServerNoteID = NoteID;
    STATUS result = NOERROR;
    try {
        // The entry carries the index's list, not what the document held when it was last written.
        pEntry->RemoveItem(CVH_UT_String("AS_DisabledRules"));
        std::vector<CVH_UT_String> names = GetDisabledRulesArray();
        if (!names.empty()) {
            // The item is built from pointers into names, so the loop takes references; the
            // address of a loop copy would dangle.
            std::vector<CVH_UT_String*> values;
            for (CVH_UT_String& name : names)
                values.push_back(&name);
            auto pItem = std::make_unique<CVH_CM_Item>(CVH_UT_String("AS_DisabledRules"), CM_ITEM_TEXTLIST,
                                                       values.data(), static_cast<WORD>(values.size()));
            // Once appended, the item belongs to the entry and the unique_ptr lets go of it; after
            // a failure the unique_ptr still deletes it.
            result = pEntry->AppendItem(pItem.get());
            if (result == NOERROR)
                pItem.release();
        }
    } catch (const CVH_UT_Exception& e) {
        result = e.GetStatus();
    }
    // The entry goes into the index even when its rule list could not be written; only the
    // returned status tells the caller.
    PutUnserved(std::move(pEntry));
    return result;
}

STATUS CVH_CM_LocalCache::AddCRConfig(NOTEID NoteID, CVH_UT_Note* pNote) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::AddCRConfig");
    // An entry already held for this note is kept as it is, so changed contents take effect only
    // if DeleteCRConfig has removed the old one first.
    if (m_ContentRules.count(NoteID) != 0)
        return NOERROR;
    ConfigPtr pEntry;
    if (STATUS status = MakeEntry(pNote, CM_KIND_ANTIVIRUS, FALSE, &pEntry); status != NOERROR)
        return status;
    m_ContentRules.emplace(NoteID, std::move(pEntry));
    return NOERROR;
}

STATUS CVH_CM_LocalCache::AddEAConfig(DWORD dwKey, CVH_UT_Note* pNote) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::AddEAConfig");
    CVH_UT_String strServer;
    if (STATUS status = ReadText(pNote, "EA_ServerName", &strServer); status != NOERROR) {
        ReportMissingItem("EA_ServerName");
        return status;
    }
    BOOL bOurs = FALSE;
    if (STATUS status = m_Server.Denotes(strServer, &bOurs); status != NOERROR || !bOurs)
        return status;
    // The key is the caller's dwKey, not the note ID, and DeleteEAConfig needs the same one. An
    // existing entry is kept, not replaced.
    if (m_Alerts.count(dwKey) != 0)
        return NOERROR;
    ConfigPtr pEntry;
    if (STATUS status = MakeEntry(pNote, CM_KIND_ANTIVIRUS, FALSE, &pEntry); status != NOERROR)
        return status;
    m_Alerts.emplace(dwKey, std::move(pEntry));
    return NOERROR;
}

// *pdwSchedule drops to 0 only when the document is for another server, so it is also 1 after an
// error and when the entry was already there. AddServerDocConfig starts from 0 instead.
STATUS CVH_CM_LocalCache::AddAUConfig(NOTEID NoteID, CVH_UT_Note* pNote, DWORD* pdwSchedule) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::AddAUConfig");
    *pdwSchedule = 1;
    CVH_UT_String strServer;
    if (STATUS status = ReadText(pNote, "AU_ServerName", &strServer); status != NOERROR) {
        ReportMissingItem("AU_ServerName");
        return status;
    }
    BOOL bOurs = FALSE;
    if (STATUS status = m_Server.Denotes(strServer, &bOurs); status != NOERROR)
        return status;
    if (!bOurs) {
        *pdwSchedule = 0;
        return NOERROR;
    }
    if (m_AutoUpdates.count(NoteID) != 0)
        return NOERROR;
    ConfigPtr pEntry;
    if (STATUS status = MakeEntry(pNote, CM_KIND_ANTIVIRUS, FALSE, &pEntry); status != NOERROR)
        return status;
    m_AutoUpdates.emplace(NoteID, std::move(pEntry));
    return NOERROR;
}

// Include records point to entries they do not own. Matching by address drops just the records of
// this one entry, and has to happen before the entry is destroyed.
void CVH_CM_LocalCache::DeleteRecordsOf(const CVH_CM_LocConfig* pConfig) {
    m_Dirs.remove_if([pConfig](const auto& pDir) { return pDir->pConfig == pConfig; });
    m_Files.remove_if([pConfig](const auto& pFile) { return pFile->pConfig == pConfig; });
}

// Drops only the include records; the entry itself stays where it is held. The comparison reads
// each record's entry, so those entries must still exist.
void CVH_CM_LocalCache::DeleteConfigFromIndex(NOTEID NoteID, WORD wKind) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::DeleteConfigFromIndex");
    auto matches = [NoteID, wKind](const CVH_CM_LocConfig* pConfig) {
        return pConfig->GetNoteID() == NoteID && pConfig->GetKind() == wKind;
    };
    m_Dirs.remove_if([&](const auto& pDir) { return matches(pDir->pConfig); });
    m_Files.remove_if([&](const auto& pFile) { return matches(pFile->pConfig); });
}

// Searches the served list first, then the unserved map, and removes the first match only. FALSE
// means that neither held the entry.
BOOL CVH_CM_LocalCache::DeleteConfigFromMap(NOTEID NoteID, WORD wKind) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::DeleteConfigFromMap");
    for (auto it = m_Served.begin(); it != m_Served.end(); ++it) {
        if ((*it)->GetNoteID() == NoteID && (*it)->GetKind() == wKind) {
            (*it)->FreeNSM();
            // A record left pointing at a deleted entry would be read by the next rebuild or lookup.
            DeleteRecordsOf(it->get());
            m_Served.erase(it);
            return TRUE;
        }
    }
    auto it = m_Unserved.find(CVH_CM_ConfigKey{NoteID, wKind});
    if (it == m_Unserved.end())
        return FALSE;
    DeleteRecordsOf(it->second.get());
    m_Unserved.erase(it);
    return TRUE;
}

BOOL CVH_CM_LocalCache::DeleteCRConfig(NOTEID NoteID) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::DeleteCRConfig");
    auto it = m_ContentRules.find(NoteID);
    if (it == m_ContentRules.end())
        return FALSE;
    it->second->FreeNSM();
    m_ContentRules.erase(it);
    return TRUE;
}

BOOL CVH_CM_LocalCache::DeleteAUConfig(NOTEID NoteID) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::DeleteAUConfig");
    auto it = m_AutoUpdates.find(NoteID);
    if (it == m_AutoUpdates.end())
        return FALSE;
    it->second->FreeNSM();
    m_AutoUpdates.erase(it);
    return TRUE;
}

// Gives 1 when an entry was removed, 0 when this server's document had none, and -1 when the
// server name could not be read or checked, or denotes another server.
int CVH_CM_LocalCache::DeleteEAConfig(DWORD dwKey, CVH_UT_Note* pNote) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::DeleteEAConfig");
    CVH_UT_String strServer;
    if (ReadText(pNote, "EA_ServerName", &strServer) != NOERROR) {
        ReportMissingItem("EA_ServerName");
        return -1;
    }
    BOOL bOurs = FALSE;
    if (m_Server.Denotes(strServer, &bOurs) != NOERROR || !bOurs)
        return -1;
    auto it = m_Alerts.find(dwKey);
    if (it == m_Alerts.end())
        return 0;
    it->second->FreeNSM();
    m_Alerts.erase(it);
    return 1;
}

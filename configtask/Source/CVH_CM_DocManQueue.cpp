// The manager's internal queue: changed configuration documents, anti-spam console requests and
// anti-spam engine updates brought into the index; and the anti-spam set-up at start.
#include <cstddef>
#include <cstring>
#include "configtask/Include/CVH_CM_DocMan.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/store/CVH_UT_ProfileDoc.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "base/diag/CVH_UT_Session.h"
#include "antispam/CVH_UT_SpamRuleDocs.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

inline constexpr WORD MSG_CM_CONFIG_DELETED = 0x29;
inline constexpr WORD MSG_CM_CONFIG_UPDATED = 0x2A;
inline constexpr WORD MSG_CM_SPAM_CONFIG = 0x2B;
inline constexpr WORD MSG_CM_SPAM_ENGINE = 0x82;
// Goes the other way: SendSpamReload puts it on the queue OA_QUEUE_NAME, and ScanInternalMQ does
// not handle it.
inline constexpr WORD MSG_OA_SPAM_RELOAD = 0x78;
inline constexpr WORD CM_QUEUE_BUFFER = 26;
inline constexpr WORD NOTE_CLASS_DOC = 1;

#pragma pack(push, 1)
// Packed to match the sender's bytes. With natural alignment two bytes of padding would follow the
// WORD, making 8 bytes instead of 6 and shifting NoteID.
struct CM_NOTE_MSG {
    WORD wMsgID;
    NOTEID NoteID;
};
#pragma pack(pop)
static_assert(sizeof(CM_NOTE_MSG) == 6, "the hook sends this record");

TIMEDATE Now() {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    return now;
}

// A setting that is present but empty counts as missing.
BOOL EngineDirectory(CVH_UT_String* pstrDir) {
    return CVH_UT_Settings::Text(TxSetting::ZBX_ENGINE_PATH, pstrDir) && !pstrDir->IsEmpty();
}

} // namespace

// Takes at most one message per call. *pbEmpty is TRUE when there was no queue or no message, and
// FALSE when a message was taken or the read failed, so a caller can tell an idle queue from a
// handled message although both return NOERROR.
STATUS CVH_CM_DocMan::ScanInternalMQ(BOOL* pbEmpty) {
    CVH_UT_TraceScope trace(CVH_CM_DOCMAN, "CVH_CM_DocMan::ScanInternalMQ");
    if (pbEmpty != nullptr)
        *pbEmpty = TRUE;
    if (m_pQueue == nullptr)
        return NOERROR;
    BYTE buffer[CM_QUEUE_BUFFER] = {};
    // Holds the buffer's size going in and the message's length coming out; the length tests below
    // rely on the latter.
    WORD wLength = sizeof buffer;
    STATUS status = m_pQueue->MQGetStructMsg(0, 0, buffer, &wLength);
    if (status == ERR_MQ_EMPTY)
        return NOERROR;
    if (pbEmpty != nullptr)
        *pbEmpty = FALSE;
    if (status != NOERROR)
        return status;
    WORD wMsgID = 0;
    // Copied rather than read through a cast, because a byte buffer need not be aligned for a
    // WORD.
    std::memcpy(&wMsgID, buffer, sizeof wMsgID);
    // Told once the index holds the change: clients that kept answers ask again.
    struct Announce {
        ConfigSlotFile* pFile;
        // Runs on each way out below, after the handler in the return statement has finished, so
        // the index is changed before clients are told. It also runs after a failure or an
        // unrecognised message. With no slot file header there is no one to tell.
        ~Announce() {
            if (pFile != nullptr)
                CM_AnnounceConfigChange(pFile->header);
        }
    } announce{m_pHeader};
    try {
        switch (wMsgID) {
        case MSG_CM_CONFIG_DELETED:
        case MSG_CM_CONFIG_UPDATED: {
            // A record that is too short leaves the switch and ends in the trace below; the
            // message is used up and NOERROR is returned.
            if (wLength < sizeof(CM_NOTE_MSG))
                break;
            CM_NOTE_MSG msg;
            std::memcpy(&msg, buffer, sizeof msg);
            return wMsgID == MSG_CM_CONFIG_DELETED ? HandleDeleted(msg.NoteID) : HandleUpdated(msg.NoteID);
        }
        case MSG_CM_SPAM_CONFIG: {
            if (wLength < sizeof(VH_PROFILE_REQUEST))
                break;
            // Out of the packed record into an aligned one.
            UNID unid;
            std::memcpy(&unid, buffer + offsetof(VH_PROFILE_REQUEST, ProfileUNID), sizeof unid);
            return HandleSpamConfig(unid);
        }
        case MSG_CM_SPAM_ENGINE:
            return HandleSpamEngine();
        default:
            break;
        }
    } catch (const CVH_UT_Exception& e) {
        vhTraceStatus(CVH_CM_DOCMAN, e.GetStatus());
        return e.GetStatus();
    } catch (DWORD dw) {
        vhTraceStatus(CVH_CM_DOCMAN, static_cast<STATUS>(dw));
        return static_cast<STATUS>(dw);
    }
    vhTrace(CVH_CM_DOCMAN, DBG_INFO, "CVH_CM_DocMan::ScanInternalMQ - Unrecognised message ID : %u", wMsgID);
    return NOERROR;
}

STATUS CVH_CM_DocMan::HandleDeleted(NOTEID NoteID) {
    vhTrace(CVH_CM_DOCMAN, DBG_INFO,
            "CVH_CM_DocMan::ScanInternalMQ - Handling Delete config message (NID : %X).", NoteID);
    // A deleted note can no longer be asked for its form, so the ID is tried in each place that
    // could hold it. The content rules are tried only if it was no update configuration.
    DeleteConfigFromMap(NoteID, CM_KIND_ANTIVIRUS);
    // This is the status returned; the clean-up that follows is done even if the rebuild fails.
    STATUS status = RebuildIndex();
    m_Scheduler.DeleteSchedConfig(NoteID);
    if (!DeleteAUConfig(NoteID))
        DeleteCRConfig(NoteID);
    return status;
}

// Brings one changed document into the index according to its form. Most forms follow one pattern:
// the old entry is taken out by NoteID and the document is filed again, so an update does not
// leave two entries. A form not named here changes nothing and gives NOERROR.
STATUS CVH_CM_DocMan::HandleUpdated(NOTEID NoteID) {
    vhTrace(CVH_CM_DOCMAN, DBG_INFO,
            "CVH_CM_DocMan::ScanInternalMQ - Handling Update config message (NID : %X).", NoteID);
    CVH_UT_Note note;
    WORD wClass = 0;
    if (STATUS status = GetNoteInfo(&GetAVDb(), NoteID, &note, &wClass); status != NOERROR)
        return status;
    // Other note classes hold no configuration; the message counts as handled.
    if (wClass != NOTE_CLASS_DOC)
        return NOERROR;
    CVH_UT_String strForm;
    if (ReadText(&note, "Form", &strForm) != NOERROR) {
        ReportMissingItem("Form");
        return NOERROR;
    }
    STATUS status = NOERROR;
    DWORD dwSchedule = 0;
    if (strForm == "OASConfig") {
        CVH_UT_String strFlag;
        ReadText(&note, "OA_DefaultDocFlag", &strFlag);
        DeleteConfigFromMap(NoteID, CM_KIND_ANTIVIRUS);
        // Only a document with the flag "2" is filed again. With another value its entry stays
        // out, and the index is rebuilt without it.
        status = strFlag == "2" ? AddScanConfig(NoteID, &note, &strForm, &dwSchedule) : RebuildIndex();
    } else if (strForm == "ODSConfig") {
        DeleteConfigFromMap(NoteID, CM_KIND_ANTIVIRUS);
        // A failure returns before the scheduler is touched, so the schedule held until now stays
        // in force.
        if ((status = AddScanConfig(NoteID, &note, &strForm, &dwSchedule)) != NOERROR)
            return status;
        const TIMEDATE now = Now();
        // The old schedule goes first in every case: if the document no longer asks for one,
        // dwSchedule is 0 and none is built in its place.
        m_Scheduler.DeleteSchedConfig(NoteID);
        if (dwSchedule != 0)
            status = m_Scheduler.BuildSchedConfig(&note, now);
    } else if (strForm == "EX_OASConfig") {
        DeleteConfigFromIndex(NoteID, CM_KIND_ANTIVIRUS);
        DeleteConfigFromMap(NoteID, CM_KIND_ANTIVIRUS);
    } else if (strForm == "VHXConfig") {
        DeleteConfigFromMap(NoteID, CM_KIND_ANTIVIRUS);
        // The server's values are applied only after its document has been filed without error.
        if ((status = AddSSConfig(NoteID, &note)) == NOERROR)
            status = ApplyServerValues();
    } else if (strForm == "ContentRules") {
        DeleteCRConfig(NoteID);
        status = AddCRConfig(NoteID, &note);
    } else if (strForm == "EmailAlertConfig") {
        CVH_UT_String strKey;
        if (ReadText(&note, "EA_Key", &strKey) != NOERROR) {
            ReportMissingItem("EA_Key");
            return NOERROR;
        }
        // Read as a decimal number: "12" gives 12, and text that does not begin with a number
        // gives 0.
        const DWORD dwKey = static_cast<DWORD>(std::strtoul(strKey.GetNative(), nullptr, 10));
        // On -1 the document is not added and NOERROR is returned.
        if (DeleteEAConfig(dwKey, &note) != -1)
            status = AddEAConfig(dwKey, &note);
    } else if (strForm == "(AUConfig)") {
        DeleteAUConfig(NoteID);
        if ((status = AddAUConfig(NoteID, &note, &dwSchedule)) == NOERROR) {
            const TIMEDATE now = Now();
            // Reached only after the document was filed; as with the on-demand scans, the old
            // schedule is dropped before a new one may be built.
            m_Scheduler.DeleteSchedConfig(NoteID);
            if (dwSchedule != 0)
                status = m_Scheduler.BuildSchedConfig(&note, now);
        }
    }
    return status;
}

void CVH_CM_DocMan::SendSpamReload() {
    try {
        // The queue is opened afresh for each message, which carries nothing but its ID. A failure
        // thrown as a WORD is only traced, so the caller's own result does not depend on whether
        // the message could be sent.
        CVH_UT_MessageQ queue(CVH_UT_String(OA_QUEUE_NAME), 0);
        const WORD wMsgID = MSG_OA_SPAM_RELOAD;
        queue.MQSendStructMsg(&wMsgID, sizeof wMsgID, 0xFFFF);
    } catch (WORD wStatus) {
        vhTraceStatus(CVH_CM_DOCMAN, wStatus);
    }
}

// Takes the server document the index knows out and files it again; a note that cannot be opened
// again keeps its entry.
STATUS CVH_CM_DocMan::ReaddSpamServerDoc() {
    // Fetched before the entry is removed, as the ID comes from the index itself.
    const NOTEID NoteID = GetSpamServerNoteID();
    CVH_UT_Note note;
    WORD wClass = 0;
    if (STATUS status = GetNoteInfo(&GetASDb(), NoteID, &note, &wClass); status != NOERROR)
        return status;
    if (wClass != NOTE_CLASS_DOC)
        return VHERR_CM_DOC_NOT_FOUND;
    DeleteConfigFromMap(NoteID, CM_KIND_ANTISPAM);
    CVH_UT_String strForm("ServerDoc");
    // Only filled to satisfy the call: the scheduler is not touched here, so an existing schedule
    // stays as it is.
    DWORD dwSchedule = 0;
    return AddServerDocConfig(NoteID, &note, &strForm, &dwSchedule);
}

// The message carries only the UNID of a profile request. The request tells who asks, what for and
// which document is concerned; the requester and request numbers together choose the action.
STATUS CVH_CM_DocMan::HandleSpamConfig(const UNID& unid) {
    vhTrace(CVH_CM_DOCMAN, DBG_INFO,
            "CVH_CM_DocMan::ScanInternalMQ - Handling Zembla config message (UNID : %X).",
            unid.File.Innards[0]);
    CVH_UT_ProfileDoc profile(VH_PROFILE_CM);
    // The same record is used to read the request and, at the end, to delete its profile note.
    VH_PROFILE_REQUEST request{MSG_CM_SPAM_CONFIG, unid};
    double dRequester = 0, dRequests = 0;
    UNID concerned{};
    if (STATUS status = profile.ReadRequester(&request, &dRequester, &dRequests, &concerned);
        status != NOERROR)
        return status;
    // Numbers are stored as doubles in Notes; they are made integers here so that they can be
    // compared exactly.
    const int nRequester = static_cast<int>(dRequester);
    const int nRequests = static_cast<int>(dRequests);
    CVH_UT_String strForm("Rule");
    CVH_UT_Note note;
    // Request 5 concerns the whole rule list and no single document: no note is opened, and the
    // form keeps its preset "Rule", which leads to the branch below.
    if (nRequests != 5) {
        WORD wClass = 0;
        if (STATUS status = GetNoteInfo(&GetASDb(), concerned, &note, &wClass); status != NOERROR)
            return status;
        if (wClass != NOTE_CLASS_DOC)
            return NOERROR;
        if (ReadText(&note, "Form", &strForm) != NOERROR) {
            ReportMissingItem("Form");
            return NOERROR;
        }
    }
    STATUS status = NOERROR;
    if (strForm == "ServerDoc") {
        NOTEID NoteID = note.GetNoteID();
        DeleteConfigFromMap(NoteID, CM_KIND_ANTISPAM);
        DWORD dwOurs = 0;
        if ((status = AddServerDocConfig(NoteID, &note, &strForm, &dwOurs)) != NOERROR)
            return status;
        // The entry is renewed for any requester; what follows depends on the pair. Requester 1
        // with request 1 sends the reload, requester 2 with request 1 renews the schedule, and
        // other pairs need no more.
        if (nRequester == 1 && nRequests == 1 && dwOurs != 0)
            SendSpamReload();
        if (nRequester == 2 && nRequests == 1) {
            const TIMEDATE now = Now();
            m_Scheduler.DeleteSchedConfig(NoteID);
            if (dwOurs != 0)
                m_Scheduler.BuildSchedConfig(&note, now);
        }
    } else if (strForm == "Rule") {
        const BOOL bKnown = nRequester == 3 && (nRequests == 3 || nRequests == 4 || nRequests == 5);
        // Any other combination changes nothing: the server document keeps its entry.
        if (bKnown) {
            // Request 5 builds the list of disabled rules anew, while 3 enables and 4 disables the
            // one rule named in the document.
            if (nRequests == 5) {
                DeleteDisabledRulesList();
                CreateDisabledRulesList();
            } else {
                CVH_UT_String strRule;
                if (ReadText(&note, "RU_RuleName", &strRule) != NOERROR) {
                    ReportMissingItem("RU_RuleName");
                    return NOERROR;
                }
                if (nRequests == 3)
                    EnableARule(strRule);
                else
                    DisableARule(strRule);
            }
            // The order matters: first the list changes, then the server document is filed again,
            // and only then is the reload sent. If the filing fails, no reload goes out.
            if ((status = ReaddSpamServerDoc()) != NOERROR)
                return status;
            if (GetSpamServerNoteID() != 0)
                SendSpamReload();
        }
    }
    // Not reached by the early returns above, so a request that ended in an error keeps its
    // profile note.
    profile.DeleteSpamProfileNote(&request);
    return status;
}

STATUS CVH_CM_DocMan::HandleSpamEngine() {
    // Has to come before the message, so that the receiver reloads after the rules and versions
    // were brought up to date. The message is sent whatever the outcome.
    ReloadSpamSettings();
    SendSpamReload();
    return NOERROR;
}

STATUS CVH_CM_DocMan::InitSpamSettings() {
    CVH_UT_TraceScope trace(CVH_CM_DOCMAN, "CVH_CM_DocMan::InitSpamSettings");
    CVH_UT_String strDir;
    // Preset to the error for a missing path, so that this case runs into the same report as a
    // failing engine.
    STATUS status = VHERR_SPAM_NO_ENGINE_PATH;
    if (EngineDirectory(&strDir)) {
        CVH_UT_ScanSpam engine(m_pMessages);
        if ((status = engine.Initialise(strDir, TRUE)) == NOERROR) {
            CVH_UT_String strEngine, strRules;
            engine.GetVersions(strEngine, strRules, TRUE);
            CVH_UT_SpamStats stats;
            status = stats.UpdateHomeVersions(m_pMessages, strEngine, strRules, FALSE);
        }
    }
    if (status != NOERROR)
        Report(status);
    return status;
}

// Does more than the set-up at start: it also brings the rule documents in line with the engine's
// rules, rebuilds the list of disabled rules and files the server document again. Each step runs
// only if those before it succeeded, and the first error is returned.
STATUS CVH_CM_DocMan::ReloadSpamSettings() {
    CVH_UT_TraceScope trace(CVH_CM_DOCMAN, "CVH_CM_DocMan::ReloadSpamSettings");
    CVH_UT_String strDir;
    if (!EngineDirectory(&strDir))
        return VHERR_SPAM_NO_ENGINE_PATH;
    CVH_UT_ScanSpam engine(m_pMessages);
    STATUS status = engine.Initialise(strDir, TRUE);
    if (status == NOERROR && (status = engine.LoadRulesText()) == NOERROR) {
        CVH_UT_SpamRuleDocs docs(CVH_UT_SpamRuleDocs::ReadRules(engine));
        status = docs.SyncRuleDocs(GetASDb().GetDbHandle());
    }
    if (status == NOERROR) {
        CVH_UT_String strEngine, strRules;
        engine.GetVersions(strEngine, strRules, TRUE);
        CVH_UT_SpamStats stats;
        status = stats.UpdateHomeVersions(m_pMessages, strEngine, strRules, TRUE);
    }
    if (status == NOERROR) {
        // The old list is dropped and read anew only after the rule documents have been
        // synchronised.
        DeleteDisabledRulesList();
        status = CreateDisabledRulesList();
    }
    if (status == NOERROR)
        status = ReaddSpamServerDoc();
    return status;
}

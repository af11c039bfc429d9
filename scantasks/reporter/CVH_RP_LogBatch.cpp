// One anti-virus batch: the search, each record read into the notification record, the report, and
// the record marked processed, retried or given up.
#include "CVH_RP_LogBatch.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <vector>
#include "notesrt/addin.h"
#include "notesrt/event.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "CVH_RP_LogSearch.h"
#include "alerting/mailalert/CVH_UT_AlertConfig.h"
#include "alerting/mailalert/CVH_UT_AlertKinds.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/store/CVH_UT_Item.h"
#include "alerting/mailalert/CVH_UT_MailAlert.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

constexpr const char kUnprocessed[] = "UnprocessedRecord";
constexpr const char kRetryCount[] = "RetryCount";
// Counts the terminator, so at most 255 characters of a retry line reach the event queue.
constexpr size_t kRetryLineMax = 256;
constexpr size_t kStatusTextMax = 512;

// Scan type texts by LogTypeOfScan "1" to "5"; "5" is mail scanned in a router mailbox.
constexpr STATUS kScanTypeTexts[] = {0x377F, 0x3780, 0x3781, 0x3782, 0x3783};

// The result owns its characters, so it stays valid after the local copy and its native buffer are
// gone. A null conversion becomes an empty string, which callers can pass to "%s".
std::string Native(const CVH_UT_String& str) {
    CVH_UT_String strCopy(str);
    const char* psz = strCopy.GetNative();
    return psz ? psz : "";
}

// MAXWORD as the length tells the Notes API that the text is null-terminated.
STATUS SetTextItem(NOTEHANDLE hNote, const char* pszItem, const char* pszText) {
    return NSFItemSetText(hNote, pszItem, pszText, MAXWORD);
}

// Upper-case hex without a prefix or padding, the form Notes users see: 0x8F6 becomes "8F6". Eight
// digits at most, so 16 bytes are enough.
std::string Hex(NOTEID id) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%lX", static_cast<unsigned long>(id));
    return sz;
}

} // namespace

// The record's own copies, which the notification object points at while it reports.
struct CVH_RP_LogBatch::Record {
    // Set only by ReadRecord, from the scan type. It stays FALSE when reading fails before that,
    // and MarkProcessed then treats the record as one that is not mail.
    BOOL bMail = FALSE;
    CVH_UT_String strScanType;
    CVH_UT_String strSubject;
    CVH_UT_String strDatabase;
    CVH_UT_String strServer;
    CVH_UT_String strSender;
    CVH_UT_String strAction;
    std::unique_ptr<CVH_UT_Item> pDetails;
};

CVH_RP_LogBatch::CVH_RP_LogBatch(CVH_RP_BatchContext context) : m_Context(std::move(context)) {}

// The stop flag is optional; without it only the server's request to terminate counts.
BOOL CVH_RP_LogBatch::ShouldStop() const {
    return AddInShouldTerminate() || (m_Context.pbStopRequested && *m_Context.pbStopRequested);
}

CVH_UT_String CVH_RP_LogBatch::Message(STATUS wNumber) const {
    return m_Context.pMessages ? m_Context.pMessages->GetMessage(wNumber) : CVH_UT_String();
}

// The finished text is passed as an argument of "%s", so a percent sign in a message is printed
// and not taken as a conversion.
void CVH_RP_LogBatch::NamedLine(STATUS wNumber) const {
    const std::string strLine = Native(Message(VHMSG_RP_PROGRAM) + " " + Message(wNumber));
    AddInLogMessageText("%s", NOERROR, strLine.c_str());
}

void CVH_RP_LogBatch::PlainLine(STATUS wNumber) const {
    AddInLogMessageText("%s", NOERROR, Native(Message(wNumber)).c_str());
}

void CVH_RP_LogBatch::SetStatusText(const CVH_UT_String& strText) const {
    if (m_Context.setStatusText)
        m_Context.setStatusText(strText);
}

// The alert object lives for the whole batch but holds raw pointers into one Record. They have to
// be dropped before that Record is destroyed, and also before the next one is read, because
// ReadRecord leaves a pointer alone when its item is optional and absent.
void CVH_RP_LogBatch::ClearReportRecord() {
    if (!m_pAlert)
        return;
    m_pAlert->m_bOnAccess = FALSE;
    m_pAlert->m_wRecordFlags = 0;
    m_pAlert->m_pScanType = nullptr;
    m_pAlert->m_pRecordSubject = nullptr;
    m_pAlert->m_pDbPath = nullptr;
    m_pAlert->m_pRecordServer = nullptr;
    m_pAlert->m_NoteID = 0;
    m_pAlert->m_RecordTime = TIMEDATE{};
    m_pAlert->m_pExceptionDetails = nullptr;
    m_pAlert->m_pSender = nullptr;
    m_pAlert->m_pActionTaken = nullptr;
}

// Opens the log database, builds one alert and one memo object for the whole batch, collects the
// ids of the unprocessed records and passes them one by one to ProcessRecord. Apart from the
// failed open, which returns early, all paths run through the cleanup at the end, which closes the
// database and restores the status text.
STATUS CVH_RP_LogBatch::ProcessLogBatch() {
    CVH_RP_Statistics& stats = *m_Context.pStatistics;
    SetStatusText(Message(VHMSG_RP_STATUS_BUSY));
    DBHANDLE hDb = NULLHANDLE;
    const std::string strPath = Native(m_Context.strLogDbPath);
    STATUS status = NSFDbOpen(strPath.c_str(), &hDb);
    if (status != NOERROR) {
        SetStatusText(Message(VHMSG_RP_STATUS_RUNNING));
        return status;
    }

    // Each batch asks for the alert configurations again, so that an administrator's change
    // applies from the next batch rather than at the reporter's next start.
    CVH_UT_AlertKinds::ForgetConfigs();
    std::unique_ptr<CVH_UT_MailAlert> pAlert;
    std::unique_ptr<CVH_UT_MailMessage> pMemo;
    try {
        // Failure can show as a null from the nothrow new or as a thrown CVH_UT_Exception or
        // DWORD. All of them leave the pointer empty, and the test below handles them as one case.
        pAlert.reset(new (std::nothrow) CVH_UT_MailAlert(m_Context.pSlotFile, m_Context.pAUComms));
        pMemo.reset(new (std::nothrow) CVH_UT_MailMessage(m_Context.pAUComms, m_Context.pSlotFile));
    } catch (const CVH_UT_Exception& e) {
        vhTraceStatus(VHXREPORTER, e.GetStatus());
    } catch (DWORD dwStatus) {
        vhTraceStatus(VHXREPORTER, static_cast<STATUS>(dwStatus));
    }
    time_t tStart = std::time(nullptr);
    if (!pAlert || !pMemo) {
        AddInLogMessageText("%s", NOERROR, "Unable to create mail alert instance");
        status = VHERR_RP_NO_ALERT;
    } else {
        m_pAlert = pAlert.get();
        m_pMemo = pMemo.get();
        CVH_UT_MailAlertTexts::SetReportMode(m_Context.pSettings->wConsoleMode);
        // The memo is registered with the class, not with this object, so it has to be
        // unregistered before pMemo is destroyed below.
        CVH_UT_MailAlert::SetCurrentMailMemo(m_pMemo);
        // With the task's client the configuration comes through it; without one SendReport logs on.
        if (m_Context.pConfig && m_pAlert->CreateMessageStrings() == NOERROR)
            m_pAlert->AttachConfigSource(m_Context.pConfig);

        std::vector<NOTEID> ids;
        status = CollectUnprocessedUntil(
            hDb, 1, m_Context.strServer, m_Context.pSettings->wBatchSize,
            [this] { return ShouldStop() != FALSE; }, &ids);
        // The total in the "(3/20)" progress text that ProcessRecord shows.
        stats.dwSelectedThisBatch = static_cast<DWORD>(ids.size());
        // The clock is restarted here so that the batch's seconds leave out the setup and the
        // search.
        tStart = std::time(nullptr);
        if (status == NOERROR) {
            // A batch that finds nothing keeps the figures of the last one that had records.
            if (!ids.empty()) {
                stats.dwExceptionsLastBatch = 0;
                stats.dwProcessedLastBatch = 0;
                stats.dwAttemptedThisBatch = 0;
            }
            // Only a non-zero result ends the batch. A record whose report failed but whose retry
            // count was saved returns 0, so the records after it still get their turn. Those not
            // reached keep their UnprocessedRecord item and can be selected again.
            for (NOTEID id : ids)
                if ((status = ProcessRecord(hDb, id)) != NOERROR)
                    break;
            if (status != NOERROR)
                NamedLine(VHMSG_RP_BATCH_ENDED);
        }
        CVH_UT_MailAlert::SetCurrentMailMemo(nullptr);
    }

    NSFDbClose(hDb);
    if (pAlert)
        stats.dwSecondsLastBatch = static_cast<DWORD>(std::difftime(std::time(nullptr), tStart));
    // The members only borrow the objects, so they are cleared before the owners free them;
    // ClearReportRecord relies on a null m_pAlert to do nothing.
    m_pMemo = nullptr;
    m_pAlert = nullptr;
    pMemo.reset();
    pAlert.reset();
    SetStatusText(Message(VHMSG_RP_STATUS_RUNNING));
    return status;
}

// Takes one record through open, read, report and marking. The result decides whether the batch
// goes on: 0 continues, anything else ends it. The stop test comes before any counter or item is
// touched, so a record skipped by a stop is left as it was.
STATUS CVH_RP_LogBatch::ProcessRecord(DBHANDLE hDb, NOTEID id) {
    if (ShouldStop())
        return VHERR_RP_STOPPING;
    CVH_RP_Statistics& stats = *m_Context.pStatistics;
    ++stats.dwAttemptedThisBatch;
    char szCounts[64];
    std::snprintf(szCounts, sizeof szCounts, "(%lu/%lu) ",
                  static_cast<unsigned long>(stats.dwAttemptedThisBatch),
                  static_cast<unsigned long>(stats.dwSelectedThisBatch));
    CVH_UT_String strStatus = CVH_UT_String(szCounts) + Message(VHMSG_RP_STATUS_BUSY);
    if (strStatus.GetLength() > kStatusTextMax)
        strStatus = strStatus.Left(kStatusTextMax);
    SetStatusText(strStatus);

    CVH_UT_Note note;
    STATUS status = note.Open(hDb, id, 0);
    if (status != NOERROR) {
        vhTraceStatus(VHXREPORTER, status);
        // A note that does not open ends the batch without using up an attempt, since there is no
        // note to store a retry count in.
        return status;
    }
    // A record already taken, or one that cannot be read, is not read again.
    if (!note.IsItemPresent(CVH_UT_String(kUnprocessed)) ||
        note.LoadItems(VH_ITEMS_ALL, CVH_UT_String()) != NOERROR) {
        status = MarkProcessed(note, FALSE, FALSE);
    } else {
        Record record;
        ClearReportRecord();
        status = ReadRecord(hDb, note, record);
        if (status == NOERROR) {
            // The finding count is a running total over all reports, so this record's share is the
            // difference: 12 before and 15 after adds 3. It is added whether or not SendReport
            // succeeded.
            const DWORD dwFindings = CVH_UT_MailAlert::GetFindingCount();
            status = m_pAlert->SendReport();
            const DWORD dwReported = CVH_UT_MailAlert::GetFindingCount() - dwFindings;
            stats.dExceptionsTotal += dwReported;
            stats.dwExceptionsLastBatch += dwReported;
            // The configuration manager is gone: this record counts as tried and the task stops.
            if (CVH_UT_MailAlert::IsConfigManagerGone() && m_Context.pbStopRequested)
                *m_Context.pbStopRequested = TRUE;
        }
        // A failed read and a failed report are treated alike: both go to Retry, which decides
        // between another attempt and giving up.
        status = status == NOERROR ? MarkProcessed(note, record.bMail) : Retry(hDb, note, record.bMail);
        // Has to happen while record is still in scope, because the alert points into it.
        ClearReportRecord();
    }
    if (STATUS closed = note.Close(); closed != NOERROR)
        vhTraceStatus(VHXREPORTER, closed);
    // The one memo object serves every record of the batch, so it is reset before the next record
    // adds its own recipients.
    m_pMemo->Reset();
    return status;
}

// Fills the notification record and the memo from the log document; a missing item that the report
// needs gives a non-zero status (the record is retried).
STATUS CVH_RP_LogBatch::ReadRecord(DBHANDLE hDb, CVH_UT_Note& note, Record& record) {
    // Fetches the first value of a text item. The output is untouched when the item is absent, so
    // callers test the result before they point the alert at the string.
    auto text = [&note](const char* pszItem, CVH_UT_String* pstrOut) {
        CVH_UT_Item item;
        if (note.GetItem(CVH_UT_String(pszItem), item, VH_ITEMS_TEXT) != NOERROR)
            return FALSE;
        *pstrOut = item.GetText(0);
        return TRUE;
    };
    constexpr STATUS kMissing = VHERR_ITEM_NOT_FOUND;

    CVH_UT_String strType;
    if (!text("LogTypeOfScan", &strType)) {
        // A missing scan type is only logged: the record goes on as one that is not mail, with
        // m_pScanType left null.
        NamedLine(VHMSG_RP_NO_SCAN_TYPE);
    } else {
        STATUS wText = VHMSG_RP_UNKNOWN_SCAN;
        // The length test keeps the index within the five texts: "3" gives index 2 and so 0x3781,
        // while "12", "0" or an empty value keep the unknown text.
        if (strType.GetLength() == 1 && strType.GetAt(0) >= u'1' && strType.GetAt(0) <= u'5')
            wText = kScanTypeTexts[strType.GetAt(0) - u'1'];
        record.bMail = wText == kScanTypeTexts[4];
        record.strScanType = Message(wText);
        m_pAlert->m_pScanType = &record.strScanType;
    }
    m_pAlert->m_bOnAccess = record.bMail;

    if (!text("LogDatabase", &record.strDatabase)) {
        NamedLine(VHMSG_RP_NO_DATABASE);
        return kMissing;
    }
    m_pAlert->m_pDbPath = &record.strDatabase;
    if (!text("LogServer", &record.strServer)) {
        NamedLine(VHMSG_RP_NO_SERVER);
        return kMissing;
    }
    m_pAlert->m_pRecordServer = &record.strServer;
    // The scanning session writes an empty subject for a mail without one.
    if (text("LogSubject", &record.strSubject) && !(record.bMail && record.strSubject.IsEmpty()))
        m_pAlert->m_pRecordSubject = &record.strSubject;
    else if (record.bMail) {
        // Only mail gets the substitute text. For other records a missing subject leaves the
        // pointer null, and an empty one is passed on as it is.
        record.strSubject = Message(VHMSG_RP_NO_SUBJECT);
        m_pAlert->m_pRecordSubject = &record.strSubject;
    }
    m_pMemo->m_hLogDb = hDb;

    CVH_UT_Item time;
    // An item can be present and hold no entries, so the count is checked before entry 0 is read.
    if (note.GetItem(CVH_UT_String("LogTime"), time, VH_ITEMS_TIME) != NOERROR || time.GetNumEntries() == 0) {
        NamedLine(VHMSG_RP_NO_TIME);
        return kMissing;
    }
    m_pAlert->m_RecordTime = time.GetTimeDateRange(0).Lower;
    CVH_UT_String strNoteId;
    if (!text("LogNoteID", &strNoteId)) {
        NamedLine(VHMSG_RP_NO_NOTE_ID);
        return kMissing;
    }
    // The item holds the id as hex text: "8F6" becomes 2294. Text that is not hex gives 0 and is
    // not treated as an error.
    m_pAlert->m_NoteID = static_cast<NOTEID>(std::strtoul(Native(strNoteId).c_str(), nullptr, 16));

    // The memo borrows this handle, which is why ProcessRecord closes the note only after the
    // report has been sent.
    m_pMemo->m_hLogNote = note.GetNoteHandle();
    m_pMemo->m_LogEntryUNID = note.GetUNID();
    // An empty LogSender counts as no sender, just like a missing item.
    const BOOL bSender = text("LogSender", &record.strSender) && !record.strSender.IsEmpty();
    if (bSender)
        m_pAlert->m_pSender = &record.strSender;

    UINT uRecipients = 0;
    constexpr std::pair<const char*, WORD> kLists[] = {{"LogRecipients", VH_RECIPIENT_TO},
                                                       {"LogCCRecipients", VH_RECIPIENT_CC},
                                                       {"LogBCCRecipients", VH_RECIPIENT_BCC}};
    for (const auto& [pszItem, wKind] : kLists) {
        CVH_UT_Item list;
        if (note.GetItem(CVH_UT_String(pszItem), list, VH_ITEMS_TEXTLIST) != NOERROR)
            continue;
        // Set as soon as one of the lists exists, even if all its names turn out to be empty.
        // Empty names are not counted, so such mail still gets the flag for having no recipient.
        m_pMemo->m_dwReporterType = VH_REPORT_RECIPIENT;
        for (WORD i = 0; i < list.GetNumEntries(); ++i) {
            CVH_UT_String strName = list.GetText(i);
            if (strName.IsEmpty())
                continue;
            ++uRecipients;
            m_pMemo->AddRecipient(wKind, strName);
        }
    }

    // make_unique throws when memory runs out; the exception is turned into a status here so that
    // the record takes the retry path instead of unwinding the batch.
    try {
        record.pDetails = std::make_unique<CVH_UT_Item>();
    } catch (const std::bad_alloc&) {
        vhTrace(VHXREPORTER, DBG_ERROR, "%s", Native(Message(VHMSG_RP_NO_MEMORY)).c_str());
        return VHERR_RP_NO_ALERT;
    }
    if (note.GetItem(CVH_UT_String("LogExceptionDetails"), *record.pDetails, VH_ITEMS_TEXTLIST) != NOERROR) {
        NamedLine(VHMSG_RP_NO_DETAILS);
        return kMissing;
    }
    m_pAlert->m_pExceptionDetails = record.pDetails.get();
    if (!text("LogActionTaken", &record.strAction)) {
        NamedLine(VHMSG_RP_NO_DETAILS);
        return kMissing;
    }
    m_pAlert->m_pActionTaken = &record.strAction;

    // Both flags describe mail only; for other scans a missing sender or recipient is normal and
    // leaves the flags at 0.
    WORD wFlags = 0;
    if (record.bMail && !bSender)
        wFlags |= VH_EA_RECORD_NO_SENDER;
    if (record.bMail && uRecipients == 0)
        wFlags |= VH_EA_RECORD_NO_RECIPIENT;
    m_pAlert->m_wRecordFlags = wFlags;
    return NOERROR;
}

// Takes the record out of the unprocessed set: drops the marker item, sets the form and saves the
// note. The item changes exist only in memory until NSFNoteUpdate writes them, so that call must
// come last. Its status alone is returned; failures of the earlier steps are traced.
STATUS CVH_RP_LogBatch::MarkProcessed(CVH_UT_Note& note, BOOL bMail, BOOL bRead) {
    CVH_RP_Statistics& stats = *m_Context.pStatistics;
    // Counted before the save, so a record whose update fails is included in the totals too.
    ++stats.dwProcessedLastBatch;
    stats.dProcessedTotal += 1;
    const NOTEHANDLE hNote = note.GetNoteHandle();
    // Each step is tried whatever became of the one before.
    if (STATUS status = NSFItemDelete(hNote, kUnprocessed, sizeof kUnprocessed - 1); status != NOERROR)
        vhTraceStatus(VHXREPORTER, status);
    // A record that was not read cannot tell whether it is a mail record: it gets no LogAction.
    if (bRead && !bMail)
        if (STATUS status = SetTextItem(hNote, "LogAction", "2"); status != NOERROR)
            vhTraceStatus(VHXREPORTER, status);
    if (STATUS status = SetTextItem(hNote, "Form", "(LogEntry)"); status != NOERROR)
        vhTraceStatus(VHXREPORTER, status);
    const STATUS status = NSFNoteUpdate(hNote, 0);
    if (status != NOERROR)
        vhTraceStatus(VHXREPORTER, status);
    return status;
}

// Stores the number of the attempt to come, not of the one just made. With a limit of 3, the first
// failure appends 1 and saves 2, the second reads 2 and saves 3, and the third reads 3, which is
// not below the limit, and gives up. A limit of 1 or less gives up at the first failure.
STATUS CVH_RP_LogBatch::Retry(DBHANDLE hDb, CVH_UT_Note& note, BOOL bMail) {
    const NOTEHANDLE hNote = note.GetNoteHandle();
    double dAttempt = 1;
    if (!NSFItemIsPresent(hNote, kRetryCount, sizeof kRetryCount - 1)) {
        const double one = 1;
        if (NSFItemAppend(hNote, ITEM_SUMMARY, kRetryCount, sizeof kRetryCount - 1, TYPE_NUMBER, &one,
                          sizeof one) != NOERROR)
            vhTrace(VHXREPORTER, DBG_ERROR, "%s", "NSFItemAppend()");
    } else {
        // If the item is there but cannot be read as a number, dAttempt stays 1 and the count
        // starts over.
        double value = 0;
        if (NSFItemGetNumber(hNote, kRetryCount, &value))
            dAttempt = value;
    }
    RetryLine(note.GetNoteID(), dAttempt);

    if (dAttempt < m_Context.pSettings->dRetryLimit) {
        const double next = dAttempt + 1;
        if (NSFItemSetNumber(hNote, kRetryCount, &next) != NOERROR)
            vhTrace(VHXREPORTER, DBG_ERROR, "%s", "NSFItemSetNumber(1)");
        // Without this save the raised count would be lost with the note and the next batch would
        // see the old attempt number.
        const STATUS status = NSFNoteUpdate(hNote, 0);
        if (status != NOERROR)
            vhTraceStatus(VHXREPORTER, status);
        return status;
    }

    // The last attempt: the record is given up and marked processed all the same.
    CVH_RP_Statistics& stats = *m_Context.pStatistics;
    ++stats.dwUnprocessedTotal;
    // The record is marked before the memo is tried, so a memo that fails cannot bring the record
    // back for another attempt. A memo error does replace the status, though, and thereby ends the
    // batch.
    STATUS status = MarkProcessed(note, bMail);
    if (m_Context.pSettings->bAdminRetryMemo)
        if (STATUS memo = SendAdminMemo(hDb, note, dAttempt); memo != NOERROR)
            status = memo;
    return status;
}

// Uses the message texts as the format only when BuildRetryFormat accepted them. Otherwise a fixed
// format gives the same numbers, for example "(NoteID=8F6, 2/3)". Both forms are cut to the buffer
// by snprintf.
void CVH_RP_LogBatch::RetryLine(NOTEID id, double dAttempt) {
    const CVH_UT_String strFormat =
        BuildRetryFormat(Message(VHMSG_RP_PROGRAM), Message(VHMSG_RP_RETRY), Message(VHMSG_RP_ATTEMPT));
    const std::string strNative = Native(strFormat);
    char szLine[1024] = {};
    if (!strNative.empty())
        std::snprintf(szLine, sizeof szLine, strNative.c_str(), static_cast<unsigned long>(id),
                      static_cast<unsigned long>(dAttempt),
                      static_cast<unsigned long>(m_Context.pSettings->dRetryLimit));
    else
        std::snprintf(szLine, sizeof szLine, "(NoteID=%lX, %.0f/%.0f)", static_cast<unsigned long>(id),
                      dAttempt, m_Context.pSettings->dRetryLimit);
    WriteRetryLine(m_Context.pSettings->wConsoleMode, szLine);
}

// Tells the administrators that a record was given up. The memo is optional: having no memo
// object, no server configuration or no Admin entry returns 0, and a failed send is only traced.
// Only a failure to read AdminToNotify comes back as an error.
STATUS CVH_RP_LogBatch::SendAdminMemo(DBHANDLE hDb, CVH_UT_Note& note, double dAttempt) {
    std::unique_ptr<CVH_UT_MailMessage> pMemo;
    try {
        pMemo.reset(new (std::nothrow) CVH_UT_MailMessage(m_Context.pAUComms, m_Context.pSlotFile));
    } catch (const CVH_UT_Exception& e) {
        vhTraceStatus(VHXREPORTER, e.GetStatus());
    }
    if (!pMemo)
        return NOERROR;
    // With a configuration client there may be several administrators, each added as a recipient;
    // without one, the single notes.ini value is used.
    if (m_Context.pConfig) {
        CVH_UT_AlertConfig server;
        if (m_Context.pConfig->GetServerSpecificConfig(&server) != NOERROR)
            return NOERROR;
        std::vector<CVH_UT_String> admins;
        if (STATUS status = server.GetItem(CVH_UT_String("AdminToNotify"), &admins); status != NOERROR)
            return status;
        for (const CVH_UT_String& strAdmin : admins)
            pMemo->AddRecipient(VH_RECIPIENT_NOTES_ADMIN, strAdmin);
    } else {
        CVH_UT_String strAdmin;
        if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String("Admin"), &strAdmin) || strAdmin.IsEmpty())
            return NOERROR;
        pMemo->AddRecipient(VH_RECIPIENT_NOTES_ADMIN, strAdmin);
    }
    pMemo->m_hLogDb = hDb;
    // The memo refers to the log document by its UNID within hDb, so the database must stay open
    // until Send returns.
    pMemo->m_LogEntryUNID = note.GetUNID();
    pMemo->m_dwReporterType = VH_REPORT_ADMIN;
    const std::string strId = Hex(note.GetNoteID());
    pMemo->SetSubject(Message(VHMSG_RP_ADMIN_SUBJECT) + " (NoteID=" + strId.c_str() + ")");
    char szAttempt[32];
    std::snprintf(szAttempt, sizeof szAttempt, "%.0f", dAttempt);
    const CVH_UT_String strBody = CVH_UT_String("\n") + Message(VHMSG_RP_ADMIN_INTRO) + "\n\t" +
                                  Message(VHMSG_RP_ADMIN_NOTE_ID) + " " + strId.c_str() + "\n\t" +
                                  Message(VHMSG_RP_ADMIN_ATTEMPTS) + " " + szAttempt + "\n\n" +
                                  Message(VHMSG_RP_ADMIN_CHECK) + "\n\t" + Message(VHMSG_RP_ADMIN_WHAT) +
                                  "\n" + Message(VHMSG_RP_ADMIN_CLOSING);
    pMemo->AddBodyText(VH_BODY_ADMIN, strBody);
    if (STATUS status = pMemo->Send(); status != NOERROR)
        vhTraceStatus(VHXREPORTER, status);
    return NOERROR;
}

CVH_UT_String BuildRetryFormat(const CVH_UT_String& strProgram, const CVH_UT_String& strFailure,
                               const CVH_UT_String& strAttempt) {
    // The note id is this code's own conversion; the attempt text must bring exactly two numbers,
    // and nothing else may carry a conversion of its own.
    CVH_UT_String strAttemptCopy(strAttempt), strHead = strProgram + " " + strFailure;
    if (!vhFormatMatches(strAttemptCopy.GetWide(), "uu") || !vhFormatMatches(strHead.GetWide(), ""))
        return CVH_UT_String();
    // The order of the conversions must match the arguments in RetryLine: note id, attempt, limit.
    // An attempt text of "try %lu of %lu" yields "... (NoteID=%lX, try %lu of %lu)".
    return strHead + " (NoteID=%lX, " + strAttempt + ")";
}

// Mode 2 writes the whole line to the console; any other mode sends it, shortened, to the event
// queue.
void WriteRetryLine(WORD wConsoleMode, const std::string& strLine) {
    if (wConsoleMode == 2) {
        AddInLogMessageText("%s", NOERROR, strLine.c_str());
        return;
    }
    const std::string strEvent = strLine.substr(0, kRetryLineMax - 1);
    DHANDLE hEntry = NULLHANDLE;
    if (EventEntryAlloc(EVENT_QUEUE_NAME, &hEntry) != NOERROR)
        return; // no event channel: the line is dropped
    // The entry is submitted only once it has its text, but it is freed in either case because it
    // was allocated above.
    if (EventEntryPutText(hEntry, 2, EVENT_QUEUE_NAME, "%s", strEvent.c_str()) == NOERROR)
        EventEntrySubmit(hEntry);
    EventEntryFree(hEntry);
}

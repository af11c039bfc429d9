// 1000 log documents of findings through the reporter's batch (search, each document read, the
// report, the document marked and saved), next to the same 1000 records reported from memory with
// the mail-alert code alone.  Each side reports into a mail.box of its own instance: one memo to the
// administrators per record.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "scantasks/reporter/CVH_RP_LogBatch.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "alerting/mailalert/CVH_UT_AlertConfig.h"
#include "alerting/mailalert/CVH_UT_AlertKinds.h"
#include "base/store/CVH_UT_Item.h"
#include "alerting/mailalert/CVH_UT_MailAlert.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "notesrt/addin.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include "testsupport/temp_instance.h"
#include "perf_gbench.h"

namespace {

// Shared by both benchmarks as the number of documents written, the batch size, the number of
// reports sent and the items counted, so changing it keeps the two sides comparable.
constexpr int kRecords = 1000;
constexpr const char kServer[] = "CN=Srv1/O=Org1";
// One list entry per string, a label and its value parted by a colon and a tab. Both sides take
// their findings from here, so each reports the same text.
const std::vector<std::string> kDetails = {"Type:\tInfected attachment", "Object name:\tinvoice.zip",
                                           "Virus name:\tEICAR", "Action:\tCleaned"};

// Every alert key notifies the administrators only.
class Source : public CVH_UT_AlertConfigSource {
  public:
    STATUS GetAlertConfig(const CVH_UT_String&, CVH_UT_AlertConfig* pConfig) override {
        auto set = [pConfig](const char* pszName, const char* pszValue) {
            pConfig->SetItem(CVH_UT_String(pszName), {CVH_UT_String(pszValue)});
        };
        set("NotifyAdminFlag", "1");
        set("AdminSubject", "Virus found");
        set("AdminMessage", "%VirusName% in %FileName%, from %Sender% to %Recipient%.");
        return NOERROR;
    }
    STATUS GetServerSpecificConfig(CVH_UT_AlertConfig* pConfig) override {
        pConfig->SetItem(CVH_UT_String("AdminToNotify"), {CVH_UT_String("Ada Admin")});
        return NOERROR;
    }
};

// An instance with a mailbox and the directory view its count is looked up in, the notification
// code's program state reset, and the manager shown ready.
struct World {
    // Declared first, so it is constructed before the other members and destroyed after them; the
    // calls in the constructor and destructor bodies run while the instance exists.
    testsupport::TempInstance instance{
        testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}, {"MailServer", kServer}}};
    CVH_UT_AUCommunication comms;
    CVH_CM_SlotFile slotFile;
    // The alert code is handed this member's address, not a copy made here, so the World has to
    // stay in place while reports are sent.
    ConfigSlotFileHeader header{};
    Source source;
    DBHANDLE hLog = NULLHANDLE;

    World() {
        // These calls are static: their state belongs to the process, not to a World. Both
        // benchmarks run in one process, so without the resets the second could start with what
        // the first left behind.
        CVH_UT_MailAlert::ResetMailAlertState();
        CVH_UT_AlertKinds::ForgetConfigs();
        CVH_UT_MailAlertTexts::SetReportMode(0);
        comms.Create();
        NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE);
        NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE);
        DBHANDLE hNames = NULLHANDLE;
        NSFDbOpen("names.nsf", &hNames);
        NOTEHANDLE hView = NULLHANDLE;
        NSFNoteCreate(hNames, &hView);
        WORD wClass = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(hView, _NOTE_CLASS, &wClass);
        NSFItemSetText(hView, VIEW_TITLE_ITEM, "Configurations", MAXWORD);
        NSFItemSetText(hView, VIEW_FORMULA_ITEM, R"(SELECT Form = "Configuration")", MAXWORD);
        NSFNoteUpdate(hView, 0);
        NSFNoteClose(hView);
        NSFDbClose(hNames);
        NSFDbCreate("log.nsf", DBCLASS_NOTEFILE, FALSE);
        // Stays open for the World's whole life: one side fills this database with documents, the
        // other only creates an unsaved note in it. The destructor closes it.
        NSFDbOpen("log.nsf", &hLog);
        header.bReady = 1;
        CVH_UT_MailAlert::SetSlotFileHeader(&header);
    }
    ~World() {
        CVH_UT_MailAlert::ResetMailAlertState();
        NSFDbClose(hLog);
    }
};

void AddLogDocuments(DBHANDLE hDb) {
    TIMEDATE td;
    OSCurrentTIMEDATE(&td);
    for (int i = 0; i < kRecords; ++i) {
        NOTEHANDLE h = NULLHANDLE;
        NSFNoteCreate(hDb, &h);
        NSFItemSetText(h, "LogTypeOfScan", "5", MAXWORD);
        NSFItemSetTime(h, "LogTime", &td);
        NSFItemSetText(h, "LogServer", kServer, MAXWORD);
        NSFItemSetText(h, "LogDatabase", "mail/rita.nsf", MAXWORD);
        NSFItemSetText(h, "LogSubject", "Invoice", MAXWORD);
        NSFItemSetText(h, "LogNoteID", "8F6", MAXWORD);
        NSFItemSetText(h, "LogSender", "CN=Sam Sender/O=Org1", MAXWORD);
        NSFItemCreateTextList(h, "LogRecipients", "Rita Recipient", MAXWORD);
        // No call creates this item beforehand, so the first append has to bring it into being.
        // TRUE lets equal entries stand side by side.
        for (const std::string& entry : kDetails)
            NSFItemAppendTextList(h, "LogExceptionDetails", entry.c_str(), MAXWORD, TRUE);
        NSFItemSetText(h, "LogActionTaken", "1", MAXWORD);
        NSFItemSetText(h, "UnprocessedRecord", "(LogEntry)", MAXWORD);
        NSFNoteUpdate(h, 0);
        NSFNoteClose(h);
    }
}

// Only ProcessLogBatch and its check are meant to be timed: building the World, writing the
// documents and tearing down happen while the timer is paused.
void BM_ProcessLogBatch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto pWorld = std::make_unique<World>();
        AddLogDocuments(pWorld->hLog);
        CVH_UT_MsgString messages(VH_MSG_PROG_RP, TRUE, TRUE);
        CVH_RP_Settings settings;
        // One call must be able to take every document, as ProcessLogBatch is called once per
        // iteration and the check expects all 1000.
        settings.wBatchSize = kRecords;
        CVH_RP_Statistics statistics;
        BOOL bStop = FALSE;
        CVH_RP_BatchContext context;
        // The context carries plain pointers to these locals and to members of the World, so they
        // must stay alive while the batch is processed.
        context.pSettings = &settings;
        context.pStatistics = &statistics;
        context.strServer = CVH_UT_String(kServer);
        context.strLogDbPath = CVH_UT_String("log.nsf");
        context.pSlotFile = &pWorld->slotFile;
        context.pAUComms = &pWorld->comms;
        context.pConfig = &pWorld->source;
        context.pMessages = &messages;
        context.pbStopRequested = &bStop;
        CVH_RP_LogBatch batch(std::move(context));
        state.ResumeTiming();
        // The status alone would let a short batch pass: NOERROR with 999 records still counts as
        // an error here. A run marked so is left out by the reporter, and no PERF line is printed
        // for this measure.
        if (batch.ProcessLogBatch() != NOERROR || statistics.dwProcessedLastBatch != kRecords)
            state.SkipWithError("the batch did not report every record");
        state.PauseTiming();
        pWorld.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SendReportFromMemory(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto pWorld = std::make_unique<World>();
        NOTEHANDLE hLogNote = NULLHANDLE;
        NSFNoteCreate(pWorld->hLog, &hLogNote);
        // This vector owns the strings and the next one borrows their addresses. Each string is
        // allocated on its own, so the addresses hold when the vector grows.
        std::vector<std::unique_ptr<CVH_UT_String>> texts;
        std::vector<CVH_UT_String*> pointers;
        for (const std::string& entry : kDetails) {
            texts.push_back(std::make_unique<CVH_UT_String>(entry.c_str()));
            pointers.push_back(texts.back().get());
        }
        // Built once before the timer resumes and reused for each record, so this side pays
        // nothing for reading findings from a document.
        CVH_UT_Item details(hLogNote, CVH_UT_String("LogExceptionDetails"), pointers.data(),
                            WORD(pointers.size()), 0);
        CVH_UT_String strSender("CN=Sam Sender/O=Org1"), strSubject("Invoice"), strDb("mail/rita.nsf"),
            strType("Mail scan"), strServer(kServer), strAction("1");
        state.ResumeTiming();
        int iFailed = 0;
        {
            // The inner block ends both objects before the timer pauses and before the World they
            // point into is destroyed; their destruction is therefore part of the measured time.
            CVH_UT_MailAlert alert(&pWorld->slotFile, &pWorld->comms);
            CVH_UT_MailMessage memo(&pWorld->comms, &pWorld->slotFile);
            CVH_UT_MailAlert::SetCurrentMailMemo(&memo);
            alert.CreateMessageStrings();
            alert.AttachConfigSource(&pWorld->source);
            // The fields are set anew for each record, as the batch would need for differing
            // documents, and the memo is reset after each report so that recipients do not pile
            // up.
            for (int i = 0; i < kRecords; ++i) {
                memo.m_hLogNote = hLogNote;
                memo.AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Rita Recipient"));
                alert.m_bOnAccess = TRUE;
                alert.m_pSender = &strSender;
                alert.m_pRecordSubject = &strSubject;
                alert.m_pDbPath = &strDb;
                alert.m_pScanType = &strType;
                alert.m_pRecordServer = &strServer;
                alert.m_pExceptionDetails = &details;
                alert.m_pActionTaken = &strAction;
                // The same number the documents hold as the hexadecimal text "8F6", 2294 in
                // decimal.
                alert.m_NoteID = 0x8F6;
                OSCurrentTIMEDATE(&alert.m_RecordTime);
                // Adds 1 for a failure and 0 otherwise; the loop carries on, and the total is
                // checked after the timed block.
                iFailed += alert.SendReport() != NOERROR;
                memo.Reset();
            }
            // Withdraws the static pointer before the memo it refers to goes out of scope.
            CVH_UT_MailAlert::SetCurrentMailMemo(nullptr);
        }
        if (iFailed != 0)
            state.SkipWithError("a report failed");
        state.PauseTiming();
        NSFNoteClose(hLogNote);
        pWorld.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// One iteration is already 1000 records. The fixed count adds "/iterations:1" to the registered
// name, which the reporter's lookup accepts because it also matches the name followed by a slash.
BENCHMARK(BM_ProcessLogBatch)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendReportFromMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// The PERF value is for the whole batch in microseconds, not per record: a run of 500 ms gives
// 500000, or 500 for each record. The "-" sets no aim, so the ratio is only reported.
BENCHPERF_MAIN({"reporter.log_batch_vs_reports_from_memory", "BM_ProcessLogBatch", "BM_SendReportFromMemory",
                "-"});

// A signature update on a server whose mail is held: the router, the hook in this process, the real
// on-access scanner, the configuration manager and nTalvexUpdate on one instance.  Mail saved into
// mail.box while the on-access workers are paused stays held; the update pauses the scanner,
// installs the signed DAT package and resumes it, and the held mail is scanned with the new
// signatures.  A failed install still resumes the scanner, alerts, and holds no mail; with the
// installed version's package stored it is reinstalled, and the scanner resumes on it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "autoupdate/Include/CVH_AU_Placeholder.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "taskservices/CVH_UT_ThreadMgrDefs.h"
#include "alerting/mailalert/tests/alvend_fixture.h"
#include "tools/nsffixture/fixture_writer.h"
#include "tools/mailsubmit/mailsubmit_core.h"
#include "notesrt/notesrt.h"
#include "updatelibs/pkgsign/pkgsign.h"
#include "testsupport/attachments.h"
#include "testsupport/child_process.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"
#include "testsupport/signature_packages.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_objects.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr const char* kAlice = "CN=Alice Adams/O=Org1";
constexpr const char* kAliceMailFile = "mail/aadams.nsf";
constexpr const char kScanner[] = "Talvex On-Access Scanner: ";
constexpr const char kUpdate[] = "Talvex Auto-Update: ";
constexpr uint32_t kInstalledDat = 4321; // the DAT version of the engine's shipped signature files
constexpr uint32_t kNewDat = 4322;

// A signature only the new DAT knows, assembled at run time.
std::string FreshVirus() {
    return std::string("TALVEX-TEST-VIRUS-") + "FRESH-4322";
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

STATUS CountNote(void* pContext, SEARCH_MATCH*, ITEM_TABLE*) {
    ++*static_cast<size_t*>(pContext);
    return NOERROR;
}

class HeldMailUpdateE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::filesystem::path engine = m_Work.Path("engine");
        std::filesystem::copy(TALVEX_BIN_DIR "/engine", engine, std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(m_Work.Path("share"));
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {"ServerTasks=Router,TalvexConfig talvexoascan talvexupdate",
                            "MailServer=CN=Srv1/O=Org1",
                            "TALVEX_INSTALLED_PRODUCTS=1",
                            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                            "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
                            "TALVEX_VHX_LOGDB=vhxlog.nsf",
                            "TALVEX_VHX_QUARANTINEDB=vhxquar.nsf",
                            "TALVEX_VHX_UPDATEDB=vhxupdate.nsf",
                            "TALVEX_VHX_ENGINE_PATH=" + engine.string(),
                            "TALVEX_TEMP_DIRECTORY=" + m_Work.Path("temp"),
                            "TALVEX_AU_PUBLIC_KEY=" + m_Work.Path("package.pub"),
                            "TALVEX_AU_TEST_TIMESCALE=10",
                            "TALVEX_CMLOGON_TIMEOUT=30"};
        std::string keyError;
        ASSERT_TRUE(pkgsign::MakeKeyPair(pkgsign::KeyKind::Ed25519, 0, m_Work.Path("package.pem"),
                                         m_Work.Path("package.pub"), &keyError))
            << keyError;
        m_pServer = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (m_pServer->DataDirectory() / ".win").c_str(), 1);
        ::unsetenv("TALVEX_PROGRAM_DIR");
        m_pAlvend = std::make_unique<alvendtest::AlvendEnvironment>();
        WinRtSetRoot((m_pServer->DataDirectory() / ".win").c_str());
        m_pAlvend->UseDouble();
        m_pAlvend->MarkAlvendInstalled();
        Init();
        // Everything is written before notes.ini names the hook: these are no saves to judge.
        for (const char* pszFixture : {"names.json", "road.json", "vhxlog.json", "vhxquar.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        std::filesystem::create_directories(m_pServer->DataDirectory() / "mail");
        ASSERT_EQ(NSFDbCreate(kAliceMailFile, DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("talvex/vhxupdate.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_NO_FATAL_FAILURE(RecordInstalledVersions());
        ASSERT_NO_FATAL_FAILURE(AddUpdateDocument());
        std::ofstream(m_pServer->IniPath(), std::ios::app) << "EXTMGR_ADDINS=vhxem\n";
        Init(); // now with the hook, as every served process of the server

        m_pServer->Start();
        ASSERT_TRUE(WaitFor("Router: started"));
        ASSERT_TRUE(WaitFor(std::string(kScanner) + "Started"));
        ASSERT_TRUE(WaitFor(std::string(kUpdate) + "Started"));
        // The on-demand scanner's queue, where the quarantine rescan is asked for.
        ASSERT_EQ(MQOpen("KVG$MQ_OD", MQ_OPEN_CREATE, &m_hOnDemand), NOERROR);
    }
    void TearDown() override {
        if (m_hOnDemand != NULLHANDLE)
            MQClose(m_hOnDemand, 0);
        m_pServer.reset();
        m_pAlvend.reset();
        NotesTerm();
    }

    void Init() { ASSERT_EQ(m_pServer->InitRuntime("e2e_autoupdate_mail"), NOERROR); }
    bool WaitFor(const std::string& pattern, size_t from = 0) {
        const bool found = m_pServer->WaitForLine(pattern, 60s, from).has_value();
        EXPECT_TRUE(found) << "no console line /" << pattern << "/ in:\n" << m_pServer->ConsoleLog();
        return found;
    }

    // The installed versions as the manager keeps them in Srv1's server-specific document, with the
    // quarantine rescan enabled unless the test says otherwise.
    void RecordInstalledVersions() {
        ScopedDb db("talvex/vhxconfig.nsf");
        size_t found = 0;
        testsupport::ForEachDocument(db.get(), [&](NOTEHANDLE hNote, NOTEID) {
            if (Text(hNote, "Form") != "VHXConfig" || Text(hNote, "ServerName") != "Srv1")
                return true;
            NSFItemSetText(hNote, "SS_CurrentDATVersion", "4.3.21", MAXWORD);
            NSFItemSetText(hNote, "SS_EnableQuarantineRescanFlag", m_strRescanFlag.c_str(), MAXWORD);
            EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
            ++found;
            return true;
        });
        EXPECT_EQ(found, 1u);
    }
    // Signature packages from the share, installed after their transfer.
    void AddUpdateDocument() {
        ScopedDb db("talvex/vhxconfig.nsf");
        ScopedNote note;
        ASSERT_EQ(NSFNoteCreate(db.get(), note.out()), NOERROR);
        const std::map<std::string, std::string> items = {{"Form", "(AUConfig)"},
                                                          {"ConfigName", "Signatures from the share"},
                                                          {"AU_ServerName", "Srv1/Org1"},
                                                          {"AU_TransferMethod", "N"},
                                                          {"AU_DATEngineUpdSwitch", "D"},
                                                          {"AU_SelectPlatform", "1"},
                                                          {"AU_DestinationPath", m_Work.Path("dest")},
                                                          {"AU_NetworkPath", m_Work.Path("share")},
                                                          {"AU_UpdAfterXferFlag", "1"}};
        for (const auto& [name, value] : items)
            NSFItemSetText(note.get(), name.c_str(), value.c_str(), static_cast<WORD>(value.size()));
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        NSFNoteGetInfo(note.get(), _NOTE_ID, &m_UpdateDocument);
    }

    static std::string Text(NOTEHANDLE hNote, const char* pszItem) {
        char text[400] = {};
        return std::string(text, NSFItemGetText(hNote, pszItem, text, sizeof text - 1));
    }
    static std::vector<std::string> TextList(NOTEHANDLE hNote, const char* pszItem) {
        std::vector<std::string> list;
        for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, pszItem); ++i) {
            char text[400] = {};
            list.emplace_back(text, NSFItemGetTextListEntry(hNote, pszItem, i, text, sizeof text - 1));
        }
        return list;
    }

    // The signed dat-4322.zip on the share: the shipped signature files moved to 4322, the main file
    // knowing one signature more; the files given first, so that they are installed first.
    void OfferNewSignatures(const SignatureFiles& first = {}) {
        const std::string engine = TALVEX_BIN_DIR "/engine/";
        SignatureFiles files = first;
        files.insert(
            files.end(),
            {{"txscan32.dat", SignatureFileOf(Contents(engine + "txscan32.dat"), kNewDat,
                                              "sig Talvex.Fresh virus - " + Hex(FreshVirus()) + "\n")},
             {"txextra1.dat", SignatureFileOf(Contents(engine + "txextra1.dat"), kNewDat)}});
        WriteSignaturePackage(m_Work.Path("share"), kNewDat, files, m_Work.Path("package.pem"));
    }

    // The signed package of the installed version, stored in the update database as the job that
    // fetched it left it.
    // Altered, its file no longer fits its signature.
    void StoreInstalledPackage(bool bAltered = false) {
        const std::string engine = TALVEX_BIN_DIR "/engine/";
        const std::filesystem::path stored = m_Work.Path("stored");
        std::filesystem::create_directories(stored);
        const std::filesystem::path package =
            WriteSignaturePackage(stored, kInstalledDat,
                                  {{"txscan32.dat", Contents(engine + "txscan32.dat")},
                                   {"txextra1.dat", Contents(engine + "txextra1.dat")}},
                                  m_Work.Path("package.pem"));
        if (bAltered) {
            std::fstream file(package, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(10); // the member's time: the archive still unpacks
            file.put('X');
        }
        ScopedDb db("talvex/vhxupdate.nsf");
        ASSERT_EQ(AU_StorePlaceholder(db.get(), 1, 1, CVH_UT_String((stored.string() + "/").c_str()),
                                      CVH_UT_String("dat-4321.zip"), CVH_UT_String()),
                  NOERROR);
    }

    // The on-access workers paused or resumed through the thread-control queue; whether the scanner
    // answered that it did.
    static bool ControlWorkers(WORD wRequest, WORD wAnswer) {
        CVH_UT_MessageQ replies(CVH_UT_String(THREADMGR_REPLY_QUEUE), 0);
        CVH_UT_MessageQ control(CVH_UT_String(THREADMGR_CONTROL_QUEUE_OA), 0);
        if (control.MQSendStructMsg(&wRequest, sizeof wRequest, THREADMGR_REPLY_PRIORITY) != NOERROR)
            return false;
        for (int i = 0; i < 300; ++i) {
            THREADMGR_REPLY reply{};
            WORD wLength = sizeof reply;
            if (replies.MQGetStructMsg(MQ_WAIT_FOR_MSG, 100, &reply, &wLength) == NOERROR &&
                reply.wMsgId == wAnswer)
                return reply.wResult != 0;
        }
        return false;
    }

    // The attachment a message of Submit carries: named by the subject's first word.
    static testsupport::AttachedFiles SentFiles(const std::string& subject, const std::string& bytes) {
        return {{subject.substr(0, subject.find(' ')) + ".txt", bytes}};
    }
    // Messages for Alice saved into mail.box by this hooked process, each with one attachment.
    std::vector<mailsubmit::Submitted>
    Submit(const std::vector<std::pair<std::string, std::string>>& messages) {
        const std::filesystem::path files = m_Work.Path("files");
        std::filesystem::create_directories(files);
        std::string notes;
        for (const auto& [subject, bytes] : messages) {
            const std::string name = SentFiles(subject, bytes).front().first;
            std::ofstream(files / name, std::ios::binary) << bytes;
            notes += std::string(notes.empty() ? "" : ",") +
                     R"({"items": [)"
                     R"({"name": "Form", "text": "Memo"}, {"name": "From", "text": "CN=Bob Baker/O=Org1"},)"
                     R"({"name": "SendTo", "textlist": [")" +
                     std::string(kAlice) + R"("]}, {"name": "Recipients", "textlist": [")" + kAlice +
                     R"("]}, {"name": "Subject", "text": ")" + subject + R"("},)" +
                     R"({"name": "$FILE", "attachment": ")" + name + R"(", "as": ")" + name + R"("}]})";
        }
        const std::filesystem::path json = files / "messages.json";
        std::ofstream(json) << R"({"databases": [{"path": "mail.box", "notes": [)" << notes << "]}]}";
        nsffixture::Fixture fixture;
        std::string error;
        std::vector<mailsubmit::Submitted> submitted;
        EXPECT_EQ(nsffixture::ReadFixtureFile(json.string(), files.string(), &fixture, &error), NOERROR)
            << error;
        EXPECT_EQ(mailsubmit::Submit(fixture, "", &submitted, &error), NOERROR) << error;
        return submitted;
    }
    bool WaitDelivered(const mailsubmit::Submitted& message, const std::string& subject) {
        const bool bDelivered = m_pServer
                                    ->WaitForLine("Router: delivered message " + message.unid + " \"" +
                                                      subject + "\" from mail.box to " + kAlice,
                                                  60s)
                                    .has_value();
        EXPECT_TRUE(bDelivered) << subject << " not delivered\n" << m_pServer->ConsoleLog();
        return bDelivered;
    }
    // The attachments of the delivered copy as they extract.
    static testsupport::AttachedFiles DeliveredFiles(const mailsubmit::Submitted& message) {
        ScopedDb db(kAliceMailFile);
        UNID id{};
        std::sscanf(message.unid.c_str(), "%8X%8X%8X%8X", &id.File.Innards[1], &id.File.Innards[0],
                    &id.Note.Innards[1], &id.Note.Innards[0]);
        ScopedNote note;
        if (NSFNoteOpenByUNID(db.get(), &id, 0, note.out()) != NOERROR)
            return {{"<not delivered>", ""}};
        return testsupport::Attachments(note.get());
    }
    static size_t Documents(const char* pszPath) {
        ScopedDb db(pszPath);
        size_t count = 0;
        NSFSearch(db.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CountNote, &count, nullptr);
        return count;
    }

    void RequestUpdate() {
        std::vector<BYTE> message(6, 0);
        message[0] = 0x32;
        message[1] = 0x01;
        std::memcpy(message.data() + 2, &m_UpdateDocument, sizeof m_UpdateDocument);
        MQHANDLE queue = NULLHANDLE;
        ASSERT_EQ(MQOpen("KVG$MQ_AU", 0, &queue), NOERROR);
        ASSERT_EQ(MQPut(queue, 0xFFFF, reinterpret_cast<const char*>(message.data()),
                        static_cast<WORD>(message.size()), 0),
                  NOERROR);
        MQClose(queue, 0);
    }
    // The update job's log entry once it has ended: its status lines and its state.
    struct JobEntry {
        std::vector<std::string> lines;
        std::string state;
    };
    JobEntry WaitForJob() {
        for (int n = 0; n < 600; ++n) {
            JobEntry job;
            {
                ScopedDb db("talvex/vhxlog.nsf");
                testsupport::ForEachDocument(db.get(), [&](NOTEHANDLE hNote, NOTEID) {
                    const std::vector<std::string> lines = TextList(hNote, "LogAUStatus");
                    for (const std::string& line : lines)
                        if (line.find("Copying the package from the network path") != std::string::npos)
                            job = {lines, Text(hNote, "LogAURunningStatus")};
                    return true;
                });
            }
            if (job.state == "Completed" || job.state == "Failed")
                return job;
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }
    static size_t LinesWith(const JobEntry& job, const std::string& text) {
        size_t count = 0;
        for (const std::string& line : job.lines)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    static std::string Joined(const JobEntry& job) {
        std::string text = "state " + job.state + ":\n";
        for (const std::string& line : job.lines)
            text += line + "\n";
        return text;
    }
    // The message ids waiting on the on-demand scanner's queue.
    std::vector<WORD> OnDemandRequests() {
        std::vector<WORD> ids;
        char buffer[64];
        WORD wLength = 0;
        while (MQGet(m_hOnDemand, buffer, sizeof buffer, 0, 0, &wLength) == NOERROR && wLength >= 2) {
            WORD wId = 0;
            std::memcpy(&wId, buffer, sizeof wId);
            ids.push_back(wId);
        }
        return ids;
    }
    // The ids of the alert events sent, once there are at least nCount of them (or after ten seconds).
    std::vector<int> AlertEvents(size_t nCount) const {
        std::vector<int> events;
        for (int n = 0; n < 100; ++n) {
            events.clear();
            for (const KVEventUDoubleCall& call : m_pAlvend->Sends())
                events.push_back(call.iEventId);
            if (events.size() >= nCount)
                break;
            std::this_thread::sleep_for(100ms);
        }
        return events;
    }
    std::string ServerDocumentText(const char* pszItem) {
        ScopedDb db("talvex/vhxconfig.nsf");
        std::string value;
        testsupport::ForEachDocument(db.get(), [&](NOTEHANDLE hNote, NOTEID) {
            if (Text(hNote, "Form") == "VHXConfig" && Text(hNote, "ServerName") == "Srv1")
                value = Text(hNote, pszItem);
            return true;
        });
        return value;
    }

    TempDir m_Work{"talvex-au-mail"};
    std::unique_ptr<ServerInstance> m_pServer;
    std::unique_ptr<alvendtest::AlvendEnvironment> m_pAlvend;
    NOTEID m_UpdateDocument = 0;
    MQHANDLE m_hOnDemand = NULLHANDLE;
    std::string m_strRescanFlag = "1";
};

TEST_F(HeldMailUpdateE2E, HeldMailIsScannedWithTheNewSignaturesOnceTheUpdateResumesTheScanner) {
    ASSERT_NO_FATAL_FAILURE(OfferNewSignatures());
    ASSERT_TRUE(ControlWorkers(MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV));
    const std::vector<mailsubmit::Submitted> held =
        Submit({{"fresh virus", "before " + FreshVirus() + " after"}, {"clean text", "nothing to see"}});
    ASSERT_EQ(held.size(), 2u);
    for (const mailsubmit::Submitted& message : held)
        EXPECT_EQ(message.routingState, "DEAD") << "held for its scan";
    const size_t from = m_pServer->ConsoleLineCount();
    RequestUpdate();

    const JobEntry job = WaitForJob();
    ASSERT_EQ(job.state, "Completed") << Joined(job) << m_pServer->ConsoleLog();
    for (const char* pszLine :
         {"Asking the on-access scanner to pause", "Installing the files into the engine",
          "Asking the on-access scanner to resume"})
        EXPECT_EQ(LinesWith(job, pszLine), 1u) << pszLine << "\n" << Joined(job);
    EXPECT_EQ(Contents(m_Work.Path("engine") + "/txscan32.dat").find("\ndat 4322\n") != std::string::npos,
              true);
    // The resume tells which engine and signatures the scanners reloaded.
    EXPECT_TRUE(WaitFor(std::string(kUpdate) + "Engine version .*, signature file version 4\\.3\\.22", from));

    ASSERT_TRUE(WaitDelivered(held[0], "fresh virus"));
    EXPECT_TRUE(DeliveredFiles(held[0]).empty()) << "the new signature found it: the attachment is removed";
    ASSERT_TRUE(WaitDelivered(held[1], "clean text"));
    EXPECT_TRUE(SameFiles(DeliveredFiles(held[1]), SentFiles("clean text", "nothing to see")));
    EXPECT_EQ(Documents("mail.box"), 0u);

    // The versions the engine now reports are recorded, and the quarantine rescan is asked for.
    EXPECT_EQ(ServerDocumentText("SS_CurrentDATVersion"), "4.3.22");
    EXPECT_FALSE(ServerDocumentText("SS_CurrentEngineVersion").empty());
    EXPECT_EQ(ServerDocumentText("SS_CurrentExtraDATViruses"), "2");
    EXPECT_EQ(OnDemandRequests(), (std::vector<WORD>{0x15}));
    EXPECT_TRUE(m_pAlvend->Sends().empty());
}

// A package file that cannot replace its target fails the install; without a stored package of the
// installed version there is nothing to reinstall: the scanner still resumes on what is installed,
// the alert goes out, and the held mail is scanned and delivered.
TEST_F(HeldMailUpdateE2E, AFailedInstallWithoutAStoredPackageResumesTheScannerAndHoldsNoMail) {
    std::filesystem::create_directories(m_Work.Path("engine") + "/block.dat"); // cannot be replaced
    ASSERT_NO_FATAL_FAILURE(OfferNewSignatures({{"block.dat", "a new file"}}));
    ASSERT_TRUE(ControlWorkers(MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV));
    const std::vector<mailsubmit::Submitted> held =
        Submit({{"test file", TestFile()}, {"clean text", "nothing to see"}});
    ASSERT_EQ(held.size(), 2u);
    for (const mailsubmit::Submitted& message : held)
        EXPECT_EQ(message.routingState, "DEAD");
    RequestUpdate();

    const JobEntry job = WaitForJob();
    ASSERT_EQ(job.state, "Failed") << Joined(job) << m_pServer->ConsoleLog();
    EXPECT_GE(LinesWith(job, "A package file could not be copied"), 1u) << Joined(job);
    EXPECT_EQ(LinesWith(job, "Asking the on-access scanner to resume"), 1u) << Joined(job);
    ASSERT_TRUE(WaitDelivered(held[0], "test file"));
    EXPECT_TRUE(DeliveredFiles(held[0]).empty()) << "scanned once resumed";
    ASSERT_TRUE(WaitDelivered(held[1], "clean text"));
    EXPECT_TRUE(SameFiles(DeliveredFiles(held[1]), SentFiles("clean text", "nothing to see")));
    EXPECT_EQ(Documents("mail.box"), 0u) << "no mail stays held";
    EXPECT_EQ(AlertEvents(1), (std::vector<int>{0x719}));
    EXPECT_EQ(ServerDocumentText("SS_CurrentDATVersion"), "4.3.21") << "nothing new was recorded";
    EXPECT_TRUE(OnDemandRequests().empty());
}

// The new main signature file is installed before a file that cannot replace its target fails the
// install: the stored package of the installed version is reinstalled through a pass of its own,
// which pauses and resumes the scanner.  The held mail is scanned with the signatures of 4321
// again (the fresh virus passes unseen), the job fails and is alerted, and no rescan is asked for.
TEST_F(HeldMailUpdateE2E, AFailedInstallReinstallsTheStoredPackageAndTheScannerResumesOnIt) {
    ASSERT_NO_FATAL_FAILURE(StoreInstalledPackage());
    const std::string engine = TALVEX_BIN_DIR "/engine/";
    const std::string shipped = Contents(engine + "txscan32.dat");
    std::filesystem::create_directories(m_Work.Path("engine") + "/block.dat"); // cannot be replaced
    WriteSignaturePackage(
        m_Work.Path("share"), kNewDat,
        {{"txscan32.dat",
          SignatureFileOf(shipped, kNewDat, "sig Talvex.Fresh virus - " + Hex(FreshVirus()) + "\n")},
         {"block.dat", "a new file"},
         {"txextra1.dat", SignatureFileOf(Contents(engine + "txextra1.dat"), kNewDat)}},
        m_Work.Path("package.pem"));
    ASSERT_TRUE(ControlWorkers(MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV));
    const std::vector<mailsubmit::Submitted> held =
        Submit({{"fresh virus", "before " + FreshVirus() + " after"}, {"test file", TestFile()}});
    ASSERT_EQ(held.size(), 2u);
    const size_t from = m_pServer->ConsoleLineCount();
    RequestUpdate();

    const JobEntry job = WaitForJob();
    ASSERT_EQ(job.state, "Failed") << Joined(job) << m_pServer->ConsoleLog();
    EXPECT_GE(LinesWith(job, "A package file could not be copied"), 1u) << Joined(job);
    EXPECT_EQ(LinesWith(job, "Reinstalling the stored package of the installed version"), 1u) << Joined(job);
    // The job's pause, then the rollback's own pause and its resume.
    EXPECT_EQ(LinesWith(job, "Asking the on-access scanner to pause"), 2u) << Joined(job);
    EXPECT_EQ(LinesWith(job, "Asking the on-access scanner to resume"), 1u) << Joined(job);
    EXPECT_EQ(Contents(m_Work.Path("engine") + "/txscan32.dat"), shipped);
    EXPECT_TRUE(WaitFor(std::string(kUpdate) + "Engine version .*, signature file version 4\\.3\\.21", from));

    ASSERT_TRUE(WaitDelivered(held[0], "fresh virus"));
    EXPECT_TRUE(
        SameFiles(DeliveredFiles(held[0]), SentFiles("fresh virus", "before " + FreshVirus() + " after")))
        << "scanned with the signatures of 4321";
    ASSERT_TRUE(WaitDelivered(held[1], "test file"));
    EXPECT_TRUE(DeliveredFiles(held[1]).empty());
    EXPECT_EQ(Documents("mail.box"), 0u) << "no mail stays held";
    EXPECT_EQ(AlertEvents(1), (std::vector<int>{0x719}));
    EXPECT_EQ(ServerDocumentText("SS_CurrentDATVersion"), "4.3.21");
    EXPECT_TRUE(OnDemandRequests().empty()) << "a reinstalled package asks for no rescan";
}

// The stored package of the installed version no longer fits its signature: the rollback's pass
// refuses it before its own pause, and the job's pass resumes the scanner on what is installed.
TEST_F(HeldMailUpdateE2E, ARollbackPackageThatNoLongerVerifiesIsRefusedAndTheScannerStillResumes) {
    ASSERT_NO_FATAL_FAILURE(StoreInstalledPackage(true));
    std::filesystem::create_directories(m_Work.Path("engine") + "/block.dat"); // cannot be replaced
    ASSERT_NO_FATAL_FAILURE(OfferNewSignatures({{"block.dat", "a new file"}}));
    ASSERT_TRUE(ControlWorkers(MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV));
    const std::vector<mailsubmit::Submitted> held = Submit({{"test file", TestFile()}});
    ASSERT_EQ(held.size(), 1u);
    RequestUpdate();

    const JobEntry job = WaitForJob();
    ASSERT_EQ(job.state, "Failed") << Joined(job) << m_pServer->ConsoleLog();
    EXPECT_EQ(LinesWith(job, "Reinstalling the stored package of the installed version"), 1u) << Joined(job);
    EXPECT_GE(LinesWith(job, "The package's signature is missing or does not verify"), 1u) << Joined(job);
    EXPECT_EQ(LinesWith(job, "Asking the on-access scanner to pause"), 1u) << "the rollback paused nothing\n"
                                                                           << Joined(job);
    EXPECT_EQ(LinesWith(job, "Asking the on-access scanner to resume"), 1u) << Joined(job);
    ASSERT_TRUE(WaitDelivered(held[0], "test file"));
    EXPECT_TRUE(DeliveredFiles(held[0]).empty());
    EXPECT_EQ(Documents("mail.box"), 0u);
    EXPECT_EQ(AlertEvents(2), (std::vector<int>{0x719, 0x719}))
        << "the failed install and the refused package";
}

class HeldMailNoRescanE2E : public HeldMailUpdateE2E {
  protected:
    HeldMailNoRescanE2E() { m_strRescanFlag = "0"; }
};

// The same update on a server whose configuration does not enable the quarantine rescan: installed
// and recorded, and the on-demand scanner is not asked for a rescan.
TEST_F(HeldMailNoRescanE2E, AnUpdateAsksForNoRescanUnlessTheServerEnablesIt) {
    ASSERT_NO_FATAL_FAILURE(OfferNewSignatures());
    RequestUpdate();
    const JobEntry job = WaitForJob();
    ASSERT_EQ(job.state, "Completed") << Joined(job) << m_pServer->ConsoleLog();
    EXPECT_EQ(LinesWith(job, "Asking the on-access scanner to resume"), 1u) << Joined(job);
    EXPECT_EQ(ServerDocumentText("SS_CurrentDATVersion"), "4.3.22");
    EXPECT_TRUE(OnDemandRequests().empty());
}

// An update job killed (kill -9) while it holds the coordination block with the scanner paused:
// a scanner of its own that never answers, registered on the block by this process, keeps the job
// waiting after the real one paused.  The next load of the task takes the dead claim over at its
// start and resumes the scanner in mode 0; the mail held meanwhile is scanned and delivered, and
// the block is free again at once (no hour in WaitReleased).
TEST_F(HeldMailUpdateE2E, AJobKilledWithTheScannerPausedIsTakenOverAndTheHeldMailDelivered) {
    CVH_UT_AUCommunication block;
    ASSERT_EQ(block.Create(), NOERROR);
    CVH_UT_SharedMemoryFile view;
    void* pData = nullptr;
    BOOL bFirst = FALSE;
    ASSERT_EQ(view.Create(CVH_UT_String("vhx$aucomm"), sizeof(AUCOMM_BLOCK), &pData, &bFirst), NOERROR);
    const auto* pRaw = static_cast<const AUCOMM_BLOCK*>(pData);
    const WORD wReal = pRaw->wRegistered;
    ASSERT_GT(wReal, 0) << "the on-access scanner takes part in pauses";
    block.RegisterScanner(TRUE); // never answers

    ASSERT_NO_FATAL_FAILURE(OfferNewSignatures());
    RequestUpdate();
    bool bPaused = false;
    for (int n = 0; n < 600 && !bPaused; ++n) {
        bPaused = pRaw->dwOwner == 1 && pRaw->wState == AUCOMM_STATE_AV_PAUSE && pRaw->wPaused >= wReal;
        if (!bPaused)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(bPaused) << m_pServer->ConsoleLog();
    const std::vector<mailsubmit::Submitted> held =
        Submit({{"test file", TestFile()}, {"clean text", "nothing to see"}});
    ASSERT_EQ(held.size(), 2u);
    for (const mailsubmit::Submitted& message : held)
        EXPECT_EQ(message.routingState, "DEAD") << "held while the scanner is paused";

    const pid_t job = m_pServer->LastTaskProcess("talvexupdate");
    ASSERT_GT(job, 0) << m_pServer->ConsoleLog();
    ASSERT_EQ(::kill(job, SIGKILL), 0);
    for (int i = 0; i < 10000 && ::kill(job, 0) == 0; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(::kill(job, 0), 0);
    block.RegisterScanner(FALSE);
    EXPECT_EQ(pRaw->dwOwner, 1u) << "left claimed by the killed job";
    EXPECT_EQ(+pRaw->dwClaimerPid, static_cast<DWORD>(job));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Documents("mail.box"), 2u) << "still held with the claim";

    const size_t from = m_pServer->Command("load talvexupdate");
    ASSERT_TRUE(WaitFor(std::string(kUpdate) + "Started", from));
    ASSERT_TRUE(WaitDelivered(held[0], "test file"));
    EXPECT_TRUE(DeliveredFiles(held[0]).empty()) << "scanned once resumed";
    ASSERT_TRUE(WaitDelivered(held[1], "clean text"));
    EXPECT_TRUE(SameFiles(DeliveredFiles(held[1]), SentFiles("clean text", "nothing to see")));
    EXPECT_EQ(Documents("mail.box"), 0u) << "no mail stays held";
    for (int n = 0; n < 100 && pRaw->dwOwner != 0; ++n)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pRaw->dwOwner, 0u) << "released by the task that took it over";
    EXPECT_EQ(block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr), NOERROR);
    block.Release();
    EXPECT_EQ(ServerDocumentText("SS_CurrentDATVersion"), "4.3.21") << "the killed job installed nothing";
}

// A claim left by another process that was killed holding the block (as the package library's
// stop in coordination mode leaves one until its start) does not hold the next job for an hour: the
// job's claim takes it over, resumes the scanners in that claim's kind, and then runs its own update.
TEST_F(HeldMailUpdateE2E, AJobTakesOverTheClaimOfAKilledProcessAndRunsItsUpdate) {
    CVH_UT_AUCommunication block;
    ASSERT_EQ(block.Create(), NOERROR);
    ChildProcess holder([&block] {
        const STATUS status = block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr);
        std::printf("holding 0x%04X\n", static_cast<unsigned>(status));
        std::fflush(stdout);
        ::pause();
        return 0;
    });
    ASSERT_EQ(holder.ReadLine(), "holding 0x0000");
    holder.Kill();
    EXPECT_EQ(block.GetState(nullptr), 1u) << "left claimed";

    ASSERT_NO_FATAL_FAILURE(OfferNewSignatures());
    RequestUpdate();
    const JobEntry job = WaitForJob();
    ASSERT_EQ(job.state, "Completed") << Joined(job) << m_pServer->ConsoleLog();
    // One resume for the dead claim, one after the job's own install.
    EXPECT_EQ(LinesWith(job, "Asking the on-access scanner to resume"), 2u) << Joined(job);
    EXPECT_EQ(LinesWith(job, "Asking the on-access scanner to pause"), 1u) << Joined(job);
    EXPECT_EQ(ServerDocumentText("SS_CurrentDATVersion"), "4.3.22");
    EXPECT_EQ(block.GetState(nullptr), 0u);
}

} // namespace

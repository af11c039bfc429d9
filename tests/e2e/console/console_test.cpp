// The console on a running server: the anti-virus plug-in reads the mailbox settings, a policy
// changed in the console reaches the configuration manager through the hooked save, and the
// on-access scanner acts on the next message by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "consoleagent/console_agent.h"
#include "notesrt/attach.h"
#include "notesrt/notesrt.h"
#include "testsupport/attachments.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"
#include "testsupport/test_objects.h"
#include "testsupport/wait.h"
#include "tools/nsffixture/fixture_writer.h"
#include "winrt/registry.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The full name goes into the send-to and recipients items in Deposit and is part of the router
// line that Delivered waits for, so the three have to agree. SetUp creates the mail file empty
// before the server starts.
constexpr const char* kAlice = "CN=Alice Adams/O=Org1";
constexpr const char* kAliceMailFile = "mail/aadams.nsf";
// The name the plug-in is registered under. The agent calls in the tests pass the same string, so
// it must match the one given to Register in SetUp.
constexpr const char kPlugin[] = "VHDOMINO5300";

// Each test gets its own server instance, data directory and databases, so a policy saved by one
// test isn't seen by another. Helpers that return a value use EXPECT, since gtest's ASSERT macros
// can only be used in functions returning void.
class ConsoleE2E : public ::testing::Test {
  protected:
    // The order matters: environment, runtime, databases, the added ini lines, a second runtime
    // start, the plug-in's registration, and the server last. An ASSERT that fails here keeps the
    // test body from running, but gtest still calls TearDown.
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {"ServerTasks=Router,TalvexConfig all",
                            "MailServer=CN=Srv1/O=Org1",
                            "TALVEX_INSTALLED_PRODUCTS=1",
                            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                            "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
                            "TALVEX_VHX_LOGDB=vhxlog.nsf",
                            "TALVEX_VHX_QUARANTINEDB=vhxquar.nsf",
                            "TALVEX_VHX_ENGINE_PATH=" TALVEX_BIN_DIR "/engine",
                            "TALVEX_CMLOGON_TIMEOUT=30"};
        // The instance has to exist before the environment is set, because the data directory and
        // the ini path come from it. The variables in turn have to be set before InitRuntime
        // starts the runtime in this process.
        instance_ = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (instance_->DataDirectory() / ".win").c_str(), 1);
        ::setenv("NOTES_INI", instance_->IniPath().c_str(), 1);
        ::setenv("TALVEX_STV_WAITS", "30000,0,50,0", 1);
        // The test process needs a runtime of its own, as it writes the fixtures and creates
        // databases itself while no server is running yet.
        ASSERT_EQ(instance_->InitRuntime("e2e_console"), NOERROR);
        for (const char* fixture : {"names.json", "road.json", "vhxlog.json", "vhxquar.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + fixture,
                                                   &error),
                      NOERROR)
                << error;
        }
        // An ASSERT inside ManageServer only returns from ManageServer. The wrapper makes SetUp
        // stop as well. The call comes after the fixtures because it opens the configuration
        // database and looks up documents in it.
        ASSERT_NO_FATAL_FAILURE(ManageServer());
        // The directory is made first because the mail file created next lies in it.
        std::filesystem::create_directories(instance_->DataDirectory() / "mail");
        ASSERT_EQ(NSFDbCreate(kAliceMailFile, DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("talvex/vhxupdate.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        std::filesystem::create_directories(instance_->DataDirectory() / "au-temp");
        // The stream is a temporary, so it is flushed and closed at the end of the statement and
        // the InitRuntime below finds the new lines in the file. Append mode keeps the lines the
        // instance has already written there.
        std::ofstream(instance_->IniPath(), std::ios::app)
            << "EXTMGR_ADDINS=vhxem\nTALVEX_VHX_UPDATEDB=vhxupdate.nsf\nTALVEX_TEMP_DIRECTORY="
            << (instance_->DataDirectory() / "au-temp").string() << "\n";
        ASSERT_EQ(instance_->InitRuntime("e2e_console"), NOERROR); // the console's process is a hooked one

        // The plug-in under the agent's key; its worker works in the program directory.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvara Group\\Vorholt for Lotus Domino", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::string dir = TALVEX_BIN_DIR;
        // The size of a REG_SZ value counts the terminating null, hence the length plus one.
        RegSetValueExA(key, "Domino Directory", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                       static_cast<DWORD>(dir.size() + 1));
        RegCloseKey(key);
        ASSERT_TRUE(consoleagent::Agent::Register(kPlugin, std::string(TALVEX_BIN_DIR) + "/vhSVAgnt.dll"));

        // The server starts only when its databases, ini file and plug-in key are complete.
        // Waiting for both the router and the on-access scanner means a message deposited by a
        // test meets a scanner that is already running.
        instance_->Start();
        ASSERT_TRUE(instance_->WaitForLine("Router: started", 30s).has_value()) << instance_->ConsoleLog();
        ASSERT_TRUE(instance_->WaitForLine("Talvex On-Access Scanner: Started", 30s).has_value())
            << instance_->ConsoleLog();
    }
    // The instance is destroyed first, then this process's own runtime is ended. This also runs
    // after a SetUp that stopped half way, when instance_ may still be null; resetting a null
    // pointer does nothing.
    void TearDown() override {
        instance_.reset();
        NotesTerm();
    }

    // The console manages Srv1, and the on-access documents only log what they find.
    void ManageServer() {
        std::string error;
        nsffixture::Fixture additions;
        ASSERT_EQ(nsffixture::ReadFixtureFile(TALVEX_SOURCE_DIR "/tests/e2e/console/console_additions.json",
                                              "", &additions, &error),
                  NOERROR)
            << error;
        ScopedDb db("talvex/vhxconfig.nsf");
        // The added documents go in before the views are read below, so that the lookups can find
        // them. If the file describes no database, at(0) throws and gtest reports the test as
        // failed.
        for (const auto& spec : additions.databases.at(0).notes) {
            nsffixture::SavedNote saved;
            ASSERT_EQ(nsffixture::SaveNote(db.get(), spec, &saved, &error), NOERROR) << error;
        }
        // The first document of the view is taken as the server's. An empty view makes at(0) throw
        // instead of passing on a note id that isn't there.
        NOTEID server = ViewDocuments(db.get(), "(ServerSpecific)").at(0);
        ScopedNote note;
        ASSERT_EQ(NSFNoteOpen(db.get(), server, 0, note.out()), NOERROR);
        NSFItemSetText(note.get(), "StvManaged", "1", 1);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        for (NOTEID id : ViewDocuments(db.get(), "(AllForCM)")) {
            ScopedNote doc;
            ASSERT_EQ(NSFNoteOpen(db.get(), id, 0, doc.out()), NOERROR);
            // The zeroed buffers make a missing item read as an empty string, which matches
            // neither comparison below. "OASConfig" has 9 characters and fits the 16 bytes; a
            // longer form name may be cut but still can't equal it.
            char flag[8] = {}, form[16] = {};
            NSFItemGetText(doc.get(), "OA_DefaultDocFlag", flag, sizeof flag);
            NSFItemGetText(doc.get(), "Form", form, sizeof form);
            if (std::string(form) != "OASConfig")
                continue;
            // Every on-access document only logs at first, the delivered copy's own scan included.
            NSFItemDelete(doc.get(), "OA_AttachScanAction", 19);
            NSFItemSetText(doc.get(), "OA_AttachScanAction", "L", 1);
            // The document with flag "2" is the one the tests change and query, so its note id is
            // kept. Should several carry the flag, the last one wins. The server list is saved
            // together with the log-only action by the one update below.
            if (std::string(flag) == "2") {
                mailbox_ = id;
                NSFItemSetText(doc.get(), "CfServerList", "Srv1", 4);
            }
            ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
        }
        // Zero is the starting value, so this fails when no on-access document carried flag "2",
        // before a test can use the id.
        ASSERT_NE(mailbox_, 0u);
    }

    // A message for Alice with its files, saved into mail.box as the mail listener saves it; its UNID.
    std::string Deposit(const std::string& subject, const AttachedFiles& files) {
        // Subject and send-to are header items, while the recipients item is the list the router
        // delivers by, so Alice has to be in both. MAXWORD tells the API to measure the string up
        // to its null.
        ScopedDb box("mail.box");
        ScopedNote message;
        EXPECT_EQ(MailCreateMessage(box.get(), message.out()), NOERROR);
        MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM_NUM, subject.c_str(), WORD(subject.size()));
        MailAddHeaderItem(message.get(), MAIL_SENDTO_ITEM_NUM, kAlice, WORD(std::strlen(kAlice)));
        NSFItemCreateTextList(message.get(), MAIL_RECIPIENTS_ITEM, kAlice, MAXWORD);
        const std::filesystem::path dir = instance_->DataDirectory() / "files";
        std::filesystem::create_directories(dir);
        for (const auto& [name, bytes] : files) {
            // NSFNoteAttachFile reads from disk, so the bytes are written out first. The temporary
            // stream closes at the end of this statement, which makes the file complete before it
            // is attached.
            std::ofstream(dir / name, std::ios::binary) << bytes;
            EXPECT_EQ(
                NSFNoteAttachFile(message.get(), "$FILE", 5, (dir / name).c_str(), name.c_str(), HOST_STREAM),
                NOERROR);
        }
        // The note gets a fresh originator id before it is saved. The id is read back after the
        // save, so the text returned is the UNID of the stored note, which the router line and
        // Holds are matched against.
        ORIGINATORID oid{};
        EXPECT_EQ(NSFDbGenerateOID(box.get(), &oid), NOERROR);
        NSFNoteSetInfo(message.get(), _NOTE_OID, &oid);
        EXPECT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
        NSFNoteGetInfo(message.get(), _NOTE_OID, &oid);
        return UnidText(UNID{oid.File, oid.Note});
    }
    // The attachments of the delivered copy, once the router says it delivered it.
    AttachedFiles Delivered(const std::string& unid, const std::string& subject) {
        // The awaited line contains the UNID as well as the subject and recipient, so the delivery
        // of another message can't satisfy it. Only after it appears is the mail file opened.
        EXPECT_TRUE(instance_
                        ->WaitForLine("Router: delivered message " + unid + " \"" + subject +
                                          "\" from mail.box to " + kAlice,
                                      30s)
                        .has_value())
            << instance_->ConsoleLog();
        ScopedDb db(kAliceMailFile);
        ScopedNote note;
        // The placeholder entry differs from the file sets the tests expect, so an undelivered
        // message shows up as a readable mismatch and not as a message without attachments.
        if (!Holds(db.get(), unid, &note))
            return {{"<not delivered>", ""}};
        return Attachments(note.get());
    }
    // Whether the open database holds the message of this UNID; opens it into the note given.
    static bool Holds(DBHANDLE db, const std::string& unid, ScopedNote* note) {
        // The 32 hex digits are four groups of eight, with the high word of each half first.
        // "0011223344556677" as the first half gives File.Innards[1] = 0x00112233 and
        // File.Innards[0] = 0x44556677. The note is left open in the caller's ScopedNote.
        UNID id{};
        std::sscanf(unid.c_str(), "%8X%8X%8X%8X", &id.File.Innards[1], &id.File.Innards[0],
                    &id.Note.Innards[1], &id.Note.Innards[0]);
        return NSFNoteOpenByUNID(db, &id, 0, note->out()) == NOERROR;
    }
    // Opens the database anew for each call and closes it on return, which suits polling: each try
    // looks at the database as it is then.
    static bool Holds(const char* path, const std::string& unid) {
        ScopedDb db(path);
        ScopedNote note;
        return Holds(db.get(), unid, &note);
    }
    // The descriptions of the rules the manager serves as banned by the mailbox document.
    std::vector<std::string> BannedRules(CVH_CM_Interface& client) {
        // An empty result stands both for no banned rules and for a failed request, so a caller
        // polling with WaitUntil simply tries again. The document is asked for first, because the
        // rule list is requested for that served configuration.
        std::vector<std::string> names;
        CVH_CM_Config served;
        CM_CONFIG_LIST* list = nullptr;
        if (client.GetConfigByNoteID(mailbox_, &served, 1) != NOERROR ||
            client.GetBanContentConfigs(served, &list) != NOERROR || list == nullptr)
            return names;
        for (WORD i = 0; i < list->wCount; ++i) {
            CVH_CM_Item* item = nullptr;
            // A rule without a description is skipped, which leaves the list shorter than expected
            // and fails the comparison in the test.
            if (list->pConfigs[i]->GetItem(CVH_UT_String("Description"), &item) == NOERROR && item &&
                item->GetCount() > 0)
                names.push_back(item->GetTextValue(0)->GetNative());
        }
        // The names were copied into std::string objects above, so they stay valid after the list
        // is freed.
        CVH_CM_Interface::FreeConfigList(&list);
        return names;
    }
    // The attachment action the manager serves for the mailbox document, as a scanner asks for it.
    std::string ServedAction(CVH_CM_Interface& client) {
        // The document stores the item as OA_AttachScanAction, but the served configuration is
        // asked for AttachScanAction, without the prefix. The bracketed results keep a failed
        // request and a missing item apart from a real action when a comparison fails.
        CVH_CM_Config served;
        if (client.GetConfigByNoteID(mailbox_, &served, 1) != NOERROR)
            return "<none>";
        CVH_CM_Item* item = nullptr;
        if (served.GetItem(CVH_UT_String("AttachScanAction"), &item) != NOERROR || !item ||
            item->GetCount() == 0)
            return "<no item>";
        CVH_UT_String* text = item->GetTextValue(0);
        return text ? std::string(text->GetNative()) : "";
    }

    std::unique_ptr<ServerInstance> instance_;
    // Set by ManageServer; zero means no mailbox document has been found.
    NOTEID mailbox_ = 0;
};

// The first message sets the baseline: with action "L" both files arrive. The same two files are
// sent again after the policy change, so a difference in what is delivered comes from the new
// actions.
TEST_F(ConsoleE2E, MailboxPolicyFromTheConsoleReachesTheScanner) {
    CVH_CM_SlotFile file;
    ASSERT_EQ(file.Open(), NOERROR);
    CVH_CM_Interface client(&file);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    ASSERT_EQ(ServedAction(client), "L");
    const AttachedFiles sent{{"eicar.com", TestFile()}, {"notes.txt", "the minutes, unharmed"}};
    EXPECT_TRUE(SameFiles(Delivered(Deposit("before", sent), "before"), sent)) << "only logged";
    consoleagent::Agent agent(instance_->DataDirectory().string());
    std::string error;
    ASSERT_TRUE(agent.Load(kPlugin, &error)) << error;
    ASSERT_EQ(agent.GetProperties(kPlugin).result, 1);
    // This stays empty if the plug-in doesn't report the property, so the comparison with "L" also
    // catches a missing value.
    std::string shown;
    for (const consoleagent::Value& v : agent.Properties(kPlugin))
        if (v.section == "MBAttachment" && v.name == "OA_AttachScanAction")
            shown = v.text;
    EXPECT_EQ(shown, "L");

    // A value holds section, name, number, text and a flag that is 1 for a number, so text
    // settings carry 0 in the third and fifth places. The values take effect with EnforcePolicy,
    // so both are given first.
    agent.SetPolicy(kPlugin, {"MBAttachment", "OA_AttachScanAction", 0, "C", 0});
    agent.SetPolicy(kPlugin, {"MBAttachment", "OA_AttachScanActionOnFail", 0, "D", 0});
    ASSERT_EQ(agent.EnforcePolicy(kPlugin).result, 1);
    {
        // Reading the stored document directly separates two failures: the plug-in not saving the
        // actions, and the manager not taking up a saved change, which is tested below.
        ScopedDb db("talvex/vhxconfig.nsf");
        ScopedNote doc;
        ASSERT_EQ(NSFNoteOpen(db.get(), mailbox_, 0, doc.out()), NOERROR);
        char action[8] = {}, onFail[8] = {};
        NSFItemGetText(doc.get(), "OA_AttachScanAction", action, sizeof action);
        NSFItemGetText(doc.get(), "OA_AttachScanActionOnFail", onFail, sizeof onFail);
        EXPECT_STREQ(action, "C");
        EXPECT_STREQ(onFail, "D");
    }
    // The hooked save told the manager; it serves the new action once it has read the document again.
    ASSERT_TRUE(WaitUntil([&] { return ServedAction(client) == "C"; })) << ServedAction(client);

    // The message is deposited only once the manager serves "C"; sent earlier, it could still be
    // scanned under "L". Two files go in, cleaning the test file fails, the on-fail action "D"
    // removes it, and only notes.txt is left.
    EXPECT_TRUE(
        SameFiles(Delivered(Deposit("after", sent), "after"), {{"notes.txt", "the minutes, unharmed"}}))
        << "the test file cannot be cleaned and is deleted";
}

// Content rules set in the console reach the on-access scanner: the mailbox document bans the rule,
// the manager serves it, and a mail with an attachment the rule names is deleted and logged.  A later
// policy naming the rule by the note id the properties reported keeps both banned lists.
TEST_F(ConsoleE2E, ContentRulePolicyFromTheConsoleReachesTheScanner) {
    CVH_CM_SlotFile file;
    ASSERT_EQ(file.Open(), NOERROR);
    CVH_CM_Interface client(&file);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    consoleagent::Agent agent(instance_->DataDirectory().string());
    std::string error;
    ASSERT_TRUE(agent.Load(kPlugin, &error)) << error;
    ASSERT_EQ(agent.GetProperties(kPlugin).result, 1);
    // NumberContentRules is 1, matching the single section ContentRule1, and is the only numeric
    // entry here. The ban list names the rule by its description, since its document and therefore
    // its note id don't exist until the policy is enforced.
    const consoleagent::Value policy[] = {
        {"ContentRuleSettings", "NumberContentRules", 1, "", 1},
        {"ContentRule1", "CR_Description", 0, "Block exe", 0},
        {"ContentRule1", "CR_FilterAttachmentFlag", 0, "1", 0},
        {"ContentRule1", "CR_AttachmentName", 0, "*.exe", 0},
        {"ContentRule1", "CR_FilterBodyFlag", 0, "0", 0},
        {"ContentRule1", "CR_FilterSubjectFlag", 0, "0", 0},
        {"MBScanSettings", "OA_WhatToScan", 0, "F|B", 0},
        {"MBContent", "OA_BanContentList", 0, "Block exe", 0},
        {"MBContent", "OA_BannedScanAction", 0, "MD", 0},
    };
    for (const consoleagent::Value& value : policy)
        agent.SetPolicy(kPlugin, value);
    ASSERT_EQ(agent.EnforcePolicy(kPlugin).result, 1);
    ScopedDb db("talvex/vhxconfig.nsf");
    const std::vector<NOTEID> rules = ViewDocuments(db.get(), "(ContentRules)");
    ASSERT_EQ(rules.size(), 1u);
    // Eight hex digits and the terminating null. A note id of 0x8FA becomes "000008FA", the form
    // in which the mailbox document is expected to hold the rule in place of its description.
    char id[9];
    std::snprintf(id, sizeof id, "%08X", rules[0]);
    EXPECT_EQ(NoteItemText("talvex/vhxconfig.nsf", mailbox_, "OA_BanContentList"), id);
    // The mail below may only be sent once the manager serves the rule, otherwise the scanner
    // could let it through.
    ASSERT_TRUE(WaitUntil([&] { return BannedRules(client) == std::vector<std::string>{"Block exe"}; }))
        << instance_->ConsoleLog();

    const std::string unid = Deposit("tools", {{"setup.exe", "MZ an installer of no harm"}});
    NoteTexts log;
    // The entry is read afresh on each try, and having found it is not enough: the wait goes on
    // until LogActionTaken is filled. A name missing from the map reads as an empty list here and
    // so also means not yet.
    ASSERT_TRUE(WaitUntil([&] {
        log = DocumentWith("talvex/vhxlog.nsf", "LogSubject", "tools",
                           {"LogExceptionDetails", "LogActionTaken"});
        return !log.empty() && !log["LogActionTaken"].empty();
    })) << instance_->ConsoleLog();
    EXPECT_EQ(log["LogExceptionDetails"],
              (std::vector<std::string>{"Type:\tContent rule", "Object name:\t\tsetup.exe",
                                        "Rule:\t\tBlock exe", "Action:\t\tDeleted", " "}));
    // The log entry can be visible before the message has left mail.box, so the deletion is polled
    // too. Alice's mail file is checked after that, when the message can no longer be routed from
    // there.
    EXPECT_TRUE(WaitUntil([&] { return !Holds("mail.box", unid); })) << "deleted";
    EXPECT_FALSE(Holds(kAliceMailFile, unid)) << "not delivered";

    // The banned list as the properties report it: the rule's note id, which names the same rule.
    std::string reported;
    ASSERT_EQ(agent.GetProperties(kPlugin).result, 1);
    for (const consoleagent::Value& v : agent.Properties(kPlugin))
        if (v.section == "MBContent" && v.name == "OA_BanContentList")
            reported = v.text;
    EXPECT_EQ(reported, id);
    // Sending back what the console was shown must change nothing, although the first policy named
    // the rule by description and this one names it by note id.
    agent.SetPolicy(kPlugin, {"MBContent", "OA_BanContentList", 0, reported, 0});
    ASSERT_EQ(agent.EnforcePolicy(kPlugin).result, 1);
    // The same single id proves that no second rule document was made. The 32 characters checked
    // below are the length of one UNID in hex, so the UNID list still holds its entry beside the
    // note id.
    EXPECT_EQ(ViewDocuments(db.get(), "(ContentRules)"), rules);
    EXPECT_EQ(NoteItemText("talvex/vhxconfig.nsf", mailbox_, "OA_BanContentList"), id);
    EXPECT_EQ(NoteItemText("talvex/vhxconfig.nsf", mailbox_, "OA_BanContentListUNID").size(), 32u);
    // No wait is needed, since the expected answer is the same before and after the second policy.
    EXPECT_EQ(BannedRules(client), std::vector<std::string>{"Block exe"});
}

// An AutoUpdate task from the console: the signature document takes the task's values and the update
// task runs its job from the network path the console named.
TEST_F(ConsoleE2E, AutoUpdateTaskIsRunByTheUpdateTask) {
    // SetUp waits only for the router and the on-access scanner, so this test has to wait for the
    // update task itself.
    ASSERT_TRUE(instance_->WaitForLine("Talvex Auto-Update: Started", 30s).has_value())
        << instance_->ConsoleLog();
    const std::string share = (instance_->DataDirectory() / "au-share").string();
    const std::string dest = (instance_->DataDirectory() / "au-dest").string();
    // The share is created but left empty, which is why the expected log ends with no newer
    // package found and the job still completes.
    std::filesystem::create_directories(share);
    consoleagent::Agent agent(instance_->DataDirectory().string());
    std::string error;
    ASSERT_TRUE(agent.Load(kPlugin, &error)) << error;
    agent.SetTask(kPlugin, "update", {"TASK", "TaskType", 0, "AutoUpdate", 0});
    agent.SetTask(kPlugin, "update", {"AUDATSettings", "AU_TransferMethod", 0, "N", 0});
    agent.SetTask(kPlugin, "update", {"AUDATSettings", "AU_NetworkPath", 0, share, 0});
    agent.SetTask(kPlugin, "update", {"AUDATSettings", "AU_DestinationPath", 0, dest, 0});
    // The same name is set in another section with a path that doesn't exist. The document is
    // checked for the share below, so this shows that the AUDATSettings value is the one used.
    agent.SetTask(kPlugin, "update", {"AUEngineSettings", "AU_NetworkPath", 0, "/not/this/one", 0});
    // The update task asks the manager for the document, which reads it again on the hooked save's
    // message: the plug-in's settle wait before its request is what lets it, so it is kept here.
    ::setenv("TALVEX_STV_WAITS", "30000,5000,50,0", 1);
    ASSERT_EQ(agent.EnforceTask(kPlugin, "update").result, 1);
    ScopedDb db("talvex/vhxconfig.nsf");
    const std::vector<NOTEID> documents = ViewDocuments(db.get(), "(AutoUpdate)");
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(NoteItemText("talvex/vhxconfig.nsf", documents[0], "AU_TransferMethod"), "N");
    EXPECT_EQ(NoteItemText("talvex/vhxconfig.nsf", documents[0], "AU_NetworkPath"), share);
    std::vector<std::string> log;
    // Each try reads the whole log again. rfind with position 0 tests whether the last line begins
    // with "Update ended", so the comparison below sees a finished log and not one that is still
    // growing.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return !(log = UpdateLogLines("talvex/vhxlog.nsf")).empty() &&
                   log.back().rfind("Update ended", 0) == 0;
        },
        60s))
        << instance_->ConsoleLog();
    EXPECT_EQ(log, (std::vector<std::string>{"Update started", "Copying the package from the network path",
                                             "No package newer than the installed version was found",
                                             "Update ended: Completed"}));
}

// An on-demand scan task from the console on the running server: the scanner runs the document the
// task made, and its log documents name the database it scanned.
TEST_F(ConsoleE2E, OnDemandScanTaskRunsOnTheServerAndLeavesItsLogDocuments) {
    consoleagent::Agent agent(instance_->DataDirectory().string());
    std::string error;
    ASSERT_TRUE(agent.Load(kPlugin, &error)) << error;
    ASSERT_EQ(agent.GetProperties(kPlugin).result, 1);
    agent.SetTask(kPlugin, "scan", {"TASK", "TaskType", 0, "OnDemandScan", 0});
    agent.SetTask(kPlugin, "scan", {"Task", "TaskName", 0, "Console scan", 0});
    agent.SetTask(kPlugin, "scan", {"ODScanSettings", "OD_DatabaseNames", 0, "Srv1![NOTESDATA]/mail/+", 0});
    agent.SetTask(kPlugin, "scan", {"ODScanSettings", "OD_WhatToScan", 0, "F", 0});
    agent.SetTask(kPlugin, "scan", {"ODAttachment", "OD_ScanAllAttachments", 0, "A", 0});
    agent.SetTask(kPlugin, "scan", {"ODAttachment", "OD_AttachScanAction", 0, "L", 0});
    // The line count is taken before the task is enforced. The wait then ignores older console
    // lines, yet can't miss the end of a scan that finishes before WaitForLine is called.
    const size_t from = instance_->ConsoleLineCount();
    ASSERT_EQ(agent.EnforceTask(kPlugin, "scan").result, 1);
    ASSERT_TRUE(instance_->WaitForLine("On-demand scan of the configuration .* ended", 90s, from))
        << instance_->ConsoleLog();
    // The scan's entries: begun ("0") and done ("1") for Alice's mail file, the only database there.
    std::vector<std::string> entries;
    ScopedDb log("talvex/vhxlog.nsf");
    ForEachDocument(log.get(), [&](NOTEHANDLE note, NOTEID) {
        char form[32] = {}, db[256] = {}, action[8] = {};
        NSFItemGetText(note, "Form", form, sizeof form);
        NSFItemGetText(note, "LogDatabase", db, sizeof db);
        NSFItemGetText(note, "LogAction", action, sizeof action);
        const std::string path = db;
        // Only the last 15 characters of the path are kept, exactly the length of
        // "mail/aadams.nsf", so the result doesn't depend on how the path begins. An entry with
        // action "0" gives "0:mail/aadams.nsf". Shorter paths are kept whole, as substr would
        // throw on them.
        if (std::string(form) == "(LogEntry)")
            entries.push_back(std::string(action) + ":" +
                              (path.size() >= 15 ? path.substr(path.size() - 15) : path));
        return true;
    });
    // Sorting makes the comparison independent of the order in which the documents are visited.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"0:mail/aadams.nsf", "1:mail/aadams.nsf"}))
        << instance_->ConsoleLog();
}

} // namespace

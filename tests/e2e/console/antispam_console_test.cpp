// The anti-spam plug-in on a running server: it serves requests only while the instance's server
// runs, a read changes no note, and the action profiles of a policy and of an update task, passed on
// by the hook of the console's process, are taken by the configuration manager and the update task.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "consoleagent/console_agent.h"
#include "notesrt/idtable.h"
#include "notesrt/notesrt.h"
#include "notesrt/ostime.h"
#include "testsupport/machine_keys.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"
#include "testsupport/wait.h"
#include "tools/nsffixture/fixture_writer.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr char kPlugin[] = "ZB21DWN00000";
constexpr char kConfigDb[] = "talvex/zbxconfig.nsf";
// Both prefixes end in a space because the tests append the message word straight to them, as in
// "Talvex Configuration Manager: Started". Dropping the space would make each wait for a start run
// out.
constexpr char kManager[] = "Talvex Configuration Manager: ";
constexpr char kUpdate[] = "Talvex Auto-Update: ";

// Each test gets a server instance of its own with freshly written databases, and the test process
// plays the console: it loads the plug-in through the agent and reads the same databases directly.
// SetUp leaves the server stopped, so a test decides itself when the server and its tasks begin.
class AntiSpamConsoleE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {"TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
                            "TALVEX_ZBX_CONFIGDB=zbxconfig.nsf",
                            "TALVEX_VHX_LOGDB=vhxlog.nsf",
                            "TALVEX_VHX_UPDATEDB=vhxupdate.nsf",
                            "TALVEX_CMLOGON_TIMEOUT=30",
                            "TALVEX_INSTALLED_PRODUCTS=2"};
        instance_ = std::make_unique<ServerInstance>(options);
        // The temp directory lies under the instance's root, known only once the instance exists,
        // so its ini line is appended here instead of being passed with the options.
        const std::filesystem::path work = instance_->Root() / "work";
        std::filesystem::create_directories(work / "temp");
        std::ofstream(instance_->IniPath(), std::ios::app)
            << "TALVEX_TEMP_DIRECTORY=" << (work / "temp").string() << "\n";
        ::setenv("TALVEX_WINROOT", (instance_->DataDirectory() / ".win").c_str(), 1);
        ::setenv("NOTES_INI", instance_->IniPath().c_str(), 1);
        ::setenv("TALVEX_STV_WAITS", "30000,0,50,0", 1);
        // The fixtures are written through the Notes runtime, so it must be up before the loop
        // below. At this point the ini carries no EXTMGR_ADDINS line from this fixture yet.
        ASSERT_EQ(instance_->InitRuntime("e2e_console_antispam"), NOERROR);
        for (const char* fixture : {"names.json", "vhxconfig.json", "antispamconfig.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + fixture,
                                                   &error),
                      NOERROR)
                << error;
        }
        ASSERT_EQ(NSFDbCreate("talvex/vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("talvex/vhxupdate.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        {
            // Only the profiles the console makes: the fixture's own go before the hook is there.
            ScopedDb db(kConfigDb);
            // Profiles returns a finished list of IDs, so the deletions happen after the scan has
            // ended and not from within it.
            for (NOTEID id : Profiles(db.get()))
                ASSERT_EQ(NSFNoteDelete(db.get(), id, 0), NOERROR);
            // The ID is kept for the whole test: the settings enforced later are read back from
            // this one document.
            serverDoc_ =
                FirstSelected(db.get(), "SELECT Form = \"ServerDoc\" & ServerName = \"CN=Srv1/O=Org1\"");
            ASSERT_NE(serverDoc_, 0u);
        }
        // The line has to be in the ini before the runtime is initialised again below, and must
        // not come before the deletions above.
        std::ofstream(instance_->IniPath(), std::ios::app) << "EXTMGR_ADDINS=vhxem\n";
        ASSERT_EQ(instance_->InitRuntime("e2e_console_antispam"), NOERROR); // the console's process is hooked

        // The program directory and the plug-in's registration are both put in place before the
        // agent is asked to load the plug-in by its name.
        ASSERT_TRUE(SetMachineString("SOFTWARE\\Kelvara Group\\Zembla for Lotus Domino", "Domino Directory",
                                     TALVEX_BIN_DIR));
        ASSERT_TRUE(consoleagent::Agent::Register(kPlugin, std::string(TALVEX_BIN_DIR) + "/zbSVAgnt.dll"));
        agent_ = std::make_unique<consoleagent::Agent>(instance_->DataDirectory().string());
        std::string error;
        ASSERT_TRUE(agent_->Load(kPlugin, &error)) << error;
    }
    // The agent goes first, while the instance and the runtime are still there, and the runtime
    // goes last. Databases a test body opened are closed by then, since its locals are destroyed
    // before TearDown runs.
    void TearDown() override {
        agent_.reset();
        instance_.reset();
        NotesTerm();
    }

    static std::vector<NOTEID> Profiles(DBHANDLE db) {
        std::vector<NOTEID> ids;
        ForEachDocument(db, [&](NOTEHANDLE note, NOTEID id) {
            // A form name longer than the buffer is cut to 31 characters, which cannot make it
            // equal to the 15 characters compared with.
            char form[32] = {};
            NSFItemGetText(note, "Form", form, sizeof form);
            if (std::string(form) == "(ActionProfile)")
                ids.push_back(id);
            return true;
        });
        return ids;
    }
    // The profiles not taken yet, as requester/requests.
    static std::string Left(DBHANDLE db) {
        // Text for failure messages only: two profiles might read " 1/4 2/8". One that a task
        // deletes between the scan and the open shows as " 0/0".
        std::string left;
        for (NOTEID id : Profiles(db)) {
            ScopedNote note;
            double requester = 0, requests = 0;
            if (NSFNoteOpen(db, id, 0, note.out()) == NOERROR) {
                NSFItemGetNumber(note.get(), "PRF_Requester", &requester);
                NSFItemGetNumber(note.get(), "PRF_Requests", &requests);
            }
            left += " " + std::to_string(int(requester)) + "/" + std::to_string(int(requests));
        }
        return left;
    }
    // The documents deleted since the time: the profiles the tasks took.
    static size_t DeletedSince(DBHANDLE db, TIMEDATE since) {
        // The table of notes modified since the given time also lists deleted ones, their IDs
        // flagged with RRV_DELETED. Every call counts from the caller's time and ignores the
        // returned end time, so the result accumulates over a test.
        DHANDLE table = NULLHANDLE;
        TIMEDATE until{};
        // An error, which includes having no modified notes at all, counts as nothing deleted, so
        // a polling caller just asks again.
        if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, &until, &table) != NOERROR)
            return 0;
        size_t deleted = 0;
        DWORD id = 0;
        for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id))
            deleted += (id & RRV_DELETED) ? 1 : 0;
        // The caller owns the table, and this runs on every poll, so it is freed each time.
        IDDestroyTable(table);
        return deleted;
    }
    std::map<std::string, std::string> Shown() {
        // Keyed as section/name; of two values with the same key the later one wins. Looking up a
        // property that was not shown gives an empty text, which fails the expectations on it.
        std::map<std::string, std::string> shown;
        for (const consoleagent::Value& v : agent_->Properties(kPlugin))
            shown[v.section + "/" + v.name] = v.text;
        return shown;
    }
    // A note's sequence number rises when it is updated, so equal lists before and after mean no
    // document was saved in between. A document added or removed changes the list's length and
    // shows as well.
    std::vector<DWORD> Sequences(DBHANDLE db) {
        std::vector<DWORD> sequences;
        ForEachDocument(db, [&](NOTEHANDLE, NOTEID id) {
            ORIGINATORID oid{};
            NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr);
            sequences.push_back(oid.Sequence);
            return true;
        });
        return sequences;
    }
    void StartWithTasks() {
        instance_->Start();
        // Both waits search from this command's position, so the two tasks may report their start
        // in either order.
        const size_t from = instance_->Command("load talvexconfig TalvexUpdate");
        ASSERT_TRUE(instance_->WaitForLine(std::string(kManager) + "Started", 30s, from))
            << instance_->ConsoleLog();
        ASSERT_TRUE(instance_->WaitForLine(std::string(kUpdate) + "Started", 30s, from))
            << instance_->ConsoleLog();
    }

    std::unique_ptr<ServerInstance> instance_;
    std::unique_ptr<consoleagent::Agent> agent_;
    NOTEID serverDoc_ = 0;
};

TEST_F(AntiSpamConsoleE2E, ServesTheRunningServerOnlyAndAReadChangesNoNote) {
    // No server on the instance yet: the export answers, the console is shown nothing.
    ASSERT_EQ(agent_->GetProperties(kPlugin).result, 1);
    EXPECT_TRUE(agent_->Properties(kPlugin).empty());

    instance_->Start();
    ScopedDb db(kConfigDb);
    // Taken once the server is up and before the properties are read, so that only the read lies
    // between the two lists.
    const std::vector<DWORD> before = Sequences(db.get());
    ASSERT_EQ(agent_->GetProperties(kPlugin).result, 1);
    std::map<std::string, std::string> shown = Shown();
    EXPECT_EQ(shown["ServerDoc/AS_MarkToleranceLevel"], "1");
    EXPECT_EQ(shown["ServerDoc/AS_CustomDiscardLevel"], "25.000");
    EXPECT_EQ(shown["ServerDoc/AS_WhiteList"], "friend@example.com|*@org1.example");
    EXPECT_FALSE(shown["Rule/Rule_00000"].empty());
    EXPECT_EQ(Sequences(db.get()), before);
}

// Each wait needs both conditions: an empty list alone would also hold if no profile had been
// made, and the count alone would miss a further profile left behind.
TEST_F(AntiSpamConsoleE2E, PolicyAndUpdateTaskProfilesReachTheManagerAndTheUpdateTask) {
    ASSERT_NO_FATAL_FAILURE(StartWithTasks());
    ScopedDb db(kConfigDb);
    TIMEDATE start{};
    // Taken after SetUp's own deletions, so these stay out of the count. The policy accounts for
    // two deletions and the update task for two more, hence 2 and later 4.
    OSCurrentTIMEDATE(&start);

    agent_->SetPolicy(kPlugin, {"ServerDoc", "AS_MarkToleranceLevel", 0, "3", 0});
    agent_->SetPolicy(kPlugin, {"ServerDoc", "AS_CustomMarkLevel", 0, "7.5", 0});
    ASSERT_EQ(agent_->EnforcePolicy(kPlugin).result, 1);
    EXPECT_EQ(NoteItemText(kConfigDb, serverDoc_, "AS_MarkToleranceLevel"), "3");
    // The test never sets this item: enforcing the policy writes it along with the settings.
    EXPECT_EQ(NoteItemText(kConfigDb, serverDoc_, "AS_StvManaged"), "1");
    {
        ScopedNote doc;
        ASSERT_EQ(NSFNoteOpen(db.get(), serverDoc_, 0, doc.out()), NOERROR);
        double level = 0;
        // The level was handed over as the text "7.5" but must be stored as a number, which a
        // comparison of texts would not prove.
        ASSERT_TRUE(NSFItemGetNumber(doc.get(), "AS_CustomMarkLevel", &level));
        EXPECT_DOUBLE_EQ(level, 7.5);
    }
    // The manager takes both profiles (reload of the server document, of the rules) and deletes them.
    EXPECT_TRUE(
        WaitUntil([&] { return DeletedSince(db.get(), start) == 2 && Profiles(db.get()).empty(); }, 30s))
        << DeletedSince(db.get(), start) << " taken, " << Left(db.get()) << " left\n"
        << instance_->ConsoleLog();

    // The task's name ties the settings together: both carry the one that EnforceTask is then
    // given.
    agent_->SetTask(kPlugin, "task-1", {"UpdateTask", "US_TransferMethod", 0, "Network", 0});
    agent_->SetTask(kPlugin, "task-1", {"UpdateTask", "US_NetworkPath", 0, "/srv/rules", 0});
    ASSERT_EQ(agent_->EnforceTask(kPlugin, "task-1").result, 1);
    EXPECT_EQ(NoteItemText(kConfigDb, serverDoc_, "US_TransferMethod"), "Network");
    EXPECT_EQ(NoteItemText(kConfigDb, serverDoc_, "US_NetworkPath"), "/srv/rules");
    // The update settings' reload goes to the manager, the update itself to the update task.
    EXPECT_TRUE(
        WaitUntil([&] { return DeletedSince(db.get(), start) == 4 && Profiles(db.get()).empty(); }, 30s))
        << DeletedSince(db.get(), start) << " taken, " << Profiles(db.get()).size() << " left\n"
        << instance_->ConsoleLog();
}

} // namespace

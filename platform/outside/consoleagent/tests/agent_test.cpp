// The agent with the anti-virus plug-in on a small configuration database: it finds the plug-in by
// its key, loads it, reads its properties and hands it policy values under the buffer contract.
#include "av_console_instance.h"
#include "testsupport/nsf_search.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <string>

namespace {

// Exercises the console agent end to end against a temporary server instance. Each test builds an
// Agent on the instance's data directory, loads the plug-in and then checks either what the agent
// reports or what arrived in the configuration database or message queue. Persistence is checked
// by saving with one agent and loading with a second one on the same directory. Load has to
// succeed before properties, policy or tasks are used.
const char* const kId = kAvPluginId;

class AgentTest : public ::testing::Test {
  protected:
    // Flattens the properties to "section/name" keys. Numbers get a leading "#", so the number 7
    // ("#7") cannot pass for the text "7"; should a key occur twice, the later value stays.
    std::map<std::string, std::string> PropertyMap(consoleagent::Agent& agent) {
        std::map<std::string, std::string> map;
        for (const auto& v : agent.Properties(kId))
            map[v.section + "/" + v.name] = v.type == 1 ? "#" + std::to_string(v.number) : v.text;
        return map;
    }
    std::string MailboxItem(const char* item) {
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &db), NOERROR);
        std::vector<NOTEID> mailbox = testsupport::ViewDocuments(db, "Mailbox Settings");
        NSFDbClose(db);
        return mailbox.size() == 1 ? testsupport::NoteItemText("talvex/vhxconfig.nsf", mailbox[0], item)
                                   : "<none>";
    }

    // Declared before instance_, which binds to a part of it: members are initialised in this
    // order.
    AvConsoleInstance av_;
    const testsupport::TempInstance& instance_ = av_.Instance();
};

TEST_F(AgentTest, FindsTheRegisteredPluginAndReadsItsProperties) {
    EXPECT_EQ(consoleagent::Agent::PluginIds(), (std::vector<std::string>{kId}));
    consoleagent::Agent agent(instance_.dataDir());
    std::string error;
    ASSERT_TRUE(agent.Load(kId, &error)) << error;
    consoleagent::CallResult result = agent.GetProperties(kId);
    EXPECT_TRUE(result.called);
    // A result of 1 is the plug-in's success, as opposed to called, which only says that the call
    // was made.
    EXPECT_EQ(result.result, 1);
    auto props = PropertyMap(agent);
    EXPECT_EQ(props["MBAttachment/OA_AttachScanAction"], "L");
    EXPECT_EQ(props["MBAttachment/OA_MaxAttachmentSize"], "#2048");
    EXPECT_EQ(props["OAScanSettings/OA_DatabaseNames"], "Srv1![NOTESDATA]/+");
    EXPECT_EQ(props["ODScanSettings/OD_DatabaseNames"], "Srv1![NOTESDATA]/+");
    EXPECT_EQ(props["ServerSpecificSettings/SS_MaxNoOfThreads"], "#7");
    EXPECT_EQ(props["General/szProductVer"], "5.3.1344.0");
    // The string table of the plug-in names the new documents' database list.
    EXPECT_EQ(props["OAScanSettings/CfDatabaseList"], "All databases in Data ..., and its subdirectories");

    agent.SetTask(kId, "dat-now", {"TASK", "TaskType", 0, "AutoUpdate", 0});
    ASSERT_TRUE(agent.Save(kId, &error)) << error;
    // The second agent never calls GetProperties, so the equal map below can only come from what
    // Save wrote.
    consoleagent::Agent again(instance_.dataDir());
    ASSERT_TRUE(again.Load(kId, &error)) << error;
    EXPECT_EQ(PropertyMap(again), props);
    EXPECT_EQ(again.TaskIds(kId), (std::vector<std::string>{"dat-now"}));
}

TEST_F(AgentTest, PolicyValuesReachTheDocumentAndOneThatDoesNotFitIsNotDelivered) {
    consoleagent::Agent agent(instance_.dataDir());
    std::string error;
    ASSERT_TRUE(agent.Load(kId, &error)) << error;
    agent.SetPolicy(kId, {"MBAttachment", "OA_AttachScanAction", 0, "C", 0});
    agent.SetPolicy(kId, {"MBAttachment", "OA_AttachScanActionOnFail", 0, "D", 0});
    // The 5000 characters are too many for delivery. The call still returns 1 and the two short
    // values before it must arrive.
    agent.SetPolicy(kId, {"MBScanSettings", "OA_ConfigName", 0, std::string(5000, 'x'), 0});
    EXPECT_EQ(agent.EnforcePolicy(kId).result, 1);
    EXPECT_EQ(MailboxItem("OA_AttachScanAction"), "C");
    EXPECT_EQ(MailboxItem("OA_AttachScanActionOnFail"), "D");
    EXPECT_EQ(MailboxItem("OA_ConfigName"), ""); // the mailbox document had none and still has none
    ASSERT_TRUE(agent.Save(kId, &error)) << error;
    consoleagent::Agent again(instance_.dataDir());
    ASSERT_TRUE(again.Load(kId, &error)) << error;
    // The value that was not delivered stays in the stored policy: three were set and three come
    // back.
    EXPECT_EQ(again.Policy(kId).size(), 3u);
    EXPECT_EQ(again.Policy(kId)[0].text, "C");
}

// Clears the managed flag in the server document before the agent loads, then expects a successful
// call that yields no properties at all.
TEST_F(AgentTest, UnmanagedServerReportsNothingAndTheCallStillSucceeds) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &db), NOERROR);
    std::vector<NOTEID> servers = testsupport::ViewDocuments(db, "(ServerSpecific)");
    ASSERT_EQ(servers.size(), 1u);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, servers[0], 0, &note), NOERROR);
    NSFItemSetText(note, "StvManaged", "0", 1);
    // The change has to be written and the handles closed first, so that the plug-in finds "0"
    // when it reads the document.
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    NSFDbClose(db);
    consoleagent::Agent agent(instance_.dataDir());
    std::string error;
    ASSERT_TRUE(agent.Load(kId, &error)) << error;
    EXPECT_EQ(agent.GetProperties(kId).result, 1);
    EXPECT_TRUE(agent.Properties(kId).empty());
}

// Without a store the plug-in's template gives its tasks: an on-demand scan task through the frame
// makes its named configuration document and asks the on-demand scanner to run it.
TEST_F(AgentTest, TemplateGivesTheTasksAndAnOnDemandScanTaskReachesItsQueue) {
    // The second argument is the directory with the plug-in templates; the task names expected
    // below come from there, as nothing was saved in this instance.
    consoleagent::Agent agent(instance_.dataDir(), TALVEX_SOURCE_DIR "/data/console");
    std::string error;
    ASSERT_TRUE(agent.Load(kId, &error)) << error;
    EXPECT_EQ(agent.TaskIds(kId), (std::vector<std::string>{"AutoUpdate", "AutoUpdateE", "OnDemandScan"}));
    EXPECT_EQ(agent.EnforceTask(kId, "OnDemandScan").result, 1);
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_OD", 0, &queue), NOERROR);
    // Larger than the expected record, so a longer one would show up as a wrong length instead of
    // being cut to 8.
    char record[16] = {};
    WORD length = 0;
    ASSERT_EQ(MQGet(queue, record, sizeof record, 0, 0, &length), NOERROR);
    MQClose(queue, 0);
    ASSERT_EQ(length, 8);
    WORD message = 0;
    NOTEID scan = 0;
    // The record holds a 2-byte message number followed directly by a 4-byte note id. The id
    // starts at offset 2, unaligned for its type, hence memcpy instead of a cast.
    std::memcpy(&message, record, 2);
    std::memcpy(&scan, record + 2, 4);
    EXPECT_EQ(message, 0x128);
    // Following the id from the queue back into the database proves that the request names the
    // document made for this task.
    EXPECT_EQ(testsupport::NoteItemText("talvex/vhxconfig.nsf", scan, "Form"), "ODSConfig");
    EXPECT_EQ(testsupport::NoteItemText("talvex/vhxconfig.nsf", scan, "ConfigName"), "Console scan");
}

// Three separate failures: no key for the id, a key whose library does not exist, and a store
// whose content has the wrong shape. Each must leave its own hint in the error text.
TEST_F(AgentTest, MalformedStoreIsAnErrorAndKeyWithoutPluginIsRefused) {
    consoleagent::Agent agent(instance_.dataDir());
    std::string error;
    EXPECT_FALSE(agent.Load("NOSUCHPLUGIN", &error));
    EXPECT_NE(error.find("NOSUCHPLUGIN"), std::string::npos);
    ASSERT_TRUE(consoleagent::Agent::Register("BROKEN000000", instance_.dataDir() + "/none.dll"));
    EXPECT_FALSE(agent.Load("BROKEN000000", &error));
    EXPECT_NE(error.find("cannot load"), std::string::npos);
    ASSERT_TRUE(agent.Load(kId, &error)) << error;
    mkdir((instance_.dataDir() + "/console").c_str(), 0700);
    FILE* file = std::fopen((instance_.dataDir() + "/console/" + std::string(kId) + ".json").c_str(), "w");
    // This parses as JSON, but section is a number where a text is expected, so the check covers
    // the field types and not just the syntax.
    std::fputs("{\"policy\": [{\"section\": 1}]}", file);
    std::fclose(file);
    EXPECT_FALSE(agent.Read(kId, &error));
    EXPECT_NE(error.find("malformed"), std::string::npos);
}

} // namespace

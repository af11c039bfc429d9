// The plug-in's Notes work on a small configuration database: properties of a managed server, the
// documents it creates and retires, policies of content rules and mailbox settings, and the
// messages the manager gets.
#include "consoleplugins/vhsvagnt/CVH_SV_Config.h"
#include "notesrt/notesrt.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"
#include "testsupport/win_instance.h"
#include "tools/nsffixture/fixture_writer.h"
#include "winrt/registry.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Key = std::pair<std::string, std::string>; // section, name

std::map<Key, std::string> g_props;
std::map<Key, std::string> g_policy;

// Numbers are kept with a leading '#', so 7 becomes "#7" and can't be taken for the text "7".
BOOL Collect(const char* id, const char* section, const char* name, const void* value, DWORD type,
             DWORD size) {
    EXPECT_STREQ(id, kSvSoftwareId);
    // A text is taken by its size, not up to a NUL, so a size that counts the terminator shows up
    // as one more character in the stored value.
    g_props[{section, name}] = type == 1 ? "#" + std::to_string(*static_cast<const int32_t*>(value))
                                         : std::string(static_cast<const char*>(value), size);
    return TRUE;
}

// Looks a value up in g_policy and copies it out in the type asked for. FALSE means that nothing
// is set under that section and name, matched with case, or that a text doesn't fit the buffer.
BOOL Answer(const char*, const char* section, const char* name, void* buffer, DWORD type, DWORD* size) {
    auto found = g_policy.find({section, name});
    if (found == g_policy.end())
        return FALSE;
    if (type == 1) {
        int32_t number = std::stoi(found->second);
        std::memcpy(buffer, &number, sizeof(number));
        *size = sizeof(number);
        return TRUE;
    }
    // The terminator needs room too: "4096" asked for as text takes 5 bytes. Without that room,
    // size returns the need and the buffer stays untouched.
    if (found->second.size() + 1 > *size) {
        *size = static_cast<DWORD>(found->second.size() + 1);
        return FALSE;
    }
    // The terminator is copied but not counted: "4096" comes back with size 4.
    std::memcpy(buffer, found->second.c_str(), found->second.size() + 1);
    *size = static_cast<DWORD>(found->second.size());
    return TRUE;
}

std::map<Key, std::string> g_task;
std::vector<std::string> g_taskIds; // the software id each TaskName fetch carried

BOOL AnswerTask(const char* id, const char* task, const char* section, const char* name, void* buffer,
                DWORD type, DWORD* size) {
    EXPECT_STREQ(task, "task-7");
    // Recorded before the lookup, so the fetch counts even when the task has no name.
    if (std::string(section) == "Task" && std::string(name) == "TaskName")
        g_taskIds.push_back(id);
    // Answer reads g_policy, so the two maps change places for the call and change back before the
    // return.
    std::swap(g_policy, g_task);
    BOOL answered = Answer(id, section, name, buffer, type, size);
    std::swap(g_policy, g_task);
    return answered;
}

struct Message {
    WORD id;
    DWORD noteId;
};

// Gives its tests a Windows side, a Notes instance and a freshly written configuration database.
// The helpers run one kind of configuration work and then read documents and queues back through
// db_, which the work itself isn't given, so the checks see what was saved.
class SvConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TALVEX_STV_WAITS", "20000,0,50,0", 1);
        g_props.clear();
        g_policy.clear();
        std::string error;
        ASSERT_EQ(nsffixture::WriteFixtureFile(
                      TALVEX_SOURCE_DIR "/consoleplugins/vhsvagnt/tests/svconfig.json", &error),
                  NOERROR)
            << error;
        ASSERT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &db_), NOERROR);
    }
    // Runs before the members are destroyed, so the database closes while instance_ still stands.
    void TearDown() override { NSFDbClose(db_); }

    // Takes the waiting messages off a queue in order, so a second call returns what was posted
    // since the first. A queue that can't be opened gives the same empty list as an empty one.
    std::vector<Message> Drain(const char* queue) {
        std::vector<Message> messages;
        MQHANDLE mq = NULLHANDLE;
        if (MQOpen(queue, 0, &mq) != NOERROR)
            return messages;
        char buffer[64];
        WORD length = 0;
        while (MQGet(mq, buffer, sizeof(buffer), 0, 0, &length) == NOERROR) {
            EXPECT_EQ(length, 8);
            Message m{};
            // The message is packed: a 2-byte id, then a 4-byte note id at offset 2, where a
            // direct read would be misaligned. The last two of the 8 bytes aren't looked at.
            std::memcpy(&m.id, buffer, 2);
            std::memcpy(&m.noteId, buffer + 2, 4);
            messages.push_back(m);
        }
        MQClose(mq, 0);
        return messages;
    }
    // The note ids of the documents of a view, in its order.
    std::vector<NOTEID> ViewNotes(const char* view);
    // A missing item and an empty one both give "", so a test that cares also asks
    // NSFItemIsPresent. A note that can't be opened gives a text of its own and can't pass for an
    // empty item.
    std::string Text(NOTEID id, const char* item) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db_, id, 0, &note) != NOERROR)
            return "<no note>";
        char text[1024] = {0};
        NSFItemGetText(note, item, text, sizeof(text));
        NSFNoteClose(note);
        return text;
    }
    std::vector<std::string> List(NOTEID id, const char* item) {
        return testsupport::NoteItemList(db_, id, item);
    }
    // Innards[1] is the high half and goes first, file part before note part, which is the field
    // order of svvalue::Unid.
    std::string Unid(NOTEID id) {
        ORIGINATORID oid{};
        NSFDbGetNoteInfo(db_, id, &oid, nullptr, nullptr);
        char text[33];
        std::snprintf(text, sizeof(text), "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                      oid.Note.Innards[1], oid.Note.Innards[0]);
        return text;
    }
    // An ASSERT that fails in here ends just the helper; the calling test goes on with what
    // g_props holds.
    void Properties(int kind) {
        CVH_SV_Config config(kind, nullptr);
        ASSERT_EQ(config.Initialise("VHDOMINO5300", "", nullptr, nullptr), 1u);
        EXPECT_EQ(config.GetSettings(Collect), NOERROR);
    }
    void Policy(int kind) {
        CVH_SV_Config config(kind, nullptr);
        ASSERT_EQ(config.Initialise("VHDOMINO5300", "", Answer, nullptr), 1u);
        EXPECT_EQ(config.EnforceSettings(Answer), NOERROR);
    }
    // The key is the description for content rules and the server list for other views. The first
    // match wins, and 0 means there was none.
    NOTEID Find(const char* view, const char* key) {
        for (NOTEID candidate : ViewNotes(view))
            if (Text(candidate, std::string(view) == "(ContentRules)" ? "CR_Description" : "CfServerList") ==
                key)
                return candidate;
        return 0;
    }

    testsupport::WinInstance win_;
    // The two settings make up the path that SetUp opens: directory talvex, file vhxconfig.nsf.
    testsupport::TempInstance instance_{
        testsupport::IniLines{{"TALVEX_DBDIRECTORY", "talvex"}, {"TALVEX_VHX_CONFIGDB", "vhxconfig.nsf"}}};
    DBHANDLE db_ = NULLHANDLE;
};

std::vector<NOTEID> SvConfigTest::ViewNotes(const char* view) {
    return testsupport::ViewDocuments(db_, view);
}

TEST_F(SvConfigTest, ServerPropertiesOfAManagedServer) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvara Group\\Vorholt for Lotus Domino", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char dir[] = "/opt/talvex";
    // sizeof counts the NUL, so 12 bytes are stored for a path of 11 characters, and the report is
    // expected to send all 12.
    RegSetValueExA(key, "Installed Location", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir), sizeof(dir));
    RegCloseKey(key);
    Properties(kSvServer);
    const std::string s = "ServerSpecificSettings";
    EXPECT_EQ(g_props[Key(s, "SS_AdminToNotify")], "CN=Admin One/O=Org1|CN=Admin|Two/O=Org1");
    EXPECT_EQ(g_props[Key(s, "SS_MaxNoOfThreads")], "#7");
    EXPECT_EQ(g_props[Key(s, "SS_MinNoOfThreads")], "#0"); // a missing number goes as 0
    EXPECT_EQ(g_props[Key(s, "SS_DisableReadHook")], "%!NULL!%");
    EXPECT_EQ(g_props.count(Key(s, "SS_LastOAScanDate")), 0u); // a missing text is not reported
    EXPECT_EQ(g_props[Key("General", "szProductVer")], "5.3.1344.0");
    EXPECT_EQ(g_props[Key("General", "szEngineVer")], "4.4.0");
    EXPECT_EQ(g_props[Key("General", "szDatVersion")], "4.0.512");
    EXPECT_EQ(g_props[Key("General", "szExtraDATNames")], "N/A");
    EXPECT_EQ(g_props[Key("General", "szInstallDir")], std::string(dir, sizeof(dir))); // with its terminator
}

// StvManaged "0" on the server document turns off all four kinds. No on-access document may appear
// either, though a managed server without one gets it.
TEST_F(SvConfigTest, UnmanagedServerReportsNothing) {
    NOTEID server = ViewNotes("(ServerSpecific)").at(0);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db_, server, 0, &note), NOERROR);
    NSFItemSetText(note, "StvManaged", "0", 1);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    // Nothing clears g_props between the kinds, so one check after the loop covers them all.
    for (int kind : {kSvOnAccess, kSvOnDemand, kSvMailbox, kSvServer})
        Properties(kind);
    EXPECT_TRUE(g_props.empty());
    EXPECT_TRUE(ViewNotes("(OASTV)").empty());
}

// A property report can also write: with no managed on-access document it creates one, fills it
// and reports from it in the same run.
TEST_F(SvConfigTest, MissingOnAccessDocumentIsCreatedAndUnmanagedOnesRetired) {
    Properties(kSvOnAccess);
    auto managed = ViewNotes("(OASTV)");
    ASSERT_EQ(managed.size(), 1u);
    NOTEID created = managed[0];
    EXPECT_EQ(Text(created, "Form"), "OASConfig");
    EXPECT_EQ(Text(created, "ConfigName"), "Stv Managed Scan");
    EXPECT_EQ(Text(created, "OA_DatabaseNames"), "Srv1![NOTESDATA]/+");
    EXPECT_EQ(Text(created, "StoreSettings"), "&*#Srv1&*#[NOTESDATA]&*#1&*# &*#R&*#");
    // Computed with its form: the defaults of the fields it lacked.
    EXPECT_EQ(Text(created, "OA_AttachScanAction"), "C");
    EXPECT_EQ(Text(created, "OA_ConfigName"), "Stv Managed Scan (console)");
    EXPECT_EQ(g_props[Key("OAAttachment", "OA_MaxAttachmentSize")], "#10240");
    EXPECT_EQ(g_props[Key("OAScanSettings", "OA_DatabaseNames")], "Srv1![NOTESDATA]/+");
    EXPECT_EQ(g_props[Key("OAScanSettings", "CfDatabaseList")],
              "All databases in Data ..., and its subdirectories");
    // The local-databases document is retired, the mailbox document stays.
    EXPECT_EQ(ViewNotes("Mailbox Settings").size(), 1u);
    auto messages = Drain("KVG$MQ_CM");
    // One message in all: the retirement is announced on this queue, the creation isn't.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, MSG_CM_CONFIG_DELETED);
    // Retired means given another form, not removed: the note id in the message still opens.
    EXPECT_EQ(Text(messages[0].noteId, "Form"), "EX_OASConfig");
    EXPECT_EQ(Text(messages[0].noteId, "ConfigName"), "Local databases");
}

TEST_F(SvConfigTest, MailboxPolicyWritesItsSettings) {
    g_policy[{"MBAttachment", "OA_AttachScanAction"}] = "C";
    g_policy[{"MBAttachment", "OA_AttachScanActionOnFail"}] = "D";
    g_policy[{"MBAttachment", "OA_MaxAttachmentSize"}] = "4096";
    // Placeholders go first, giving "Srv1|  [Admins]"; the split at '|' and the loss of leading
    // blanks then leave "Srv1" and "[Admins]".
    g_policy[{"MBScanSettings", "OA_WhoToTrustSpecific"}] = "%SERVERNAME%|  <Admins>";
    g_policy[{"MBScanSettings", "OA_ConfigName"}] = "%!NULL!%";
    Policy(kSvMailbox);
    NOTEID mailbox = ViewNotes("Mailbox Settings").at(0);
    EXPECT_EQ(Text(mailbox, "OA_AttachScanAction"), "C");
    EXPECT_EQ(Text(mailbox, "OA_AttachScanActionOnFail"), "D");
    EXPECT_EQ(List(mailbox, "OA_WhoToTrustSpecific"), (std::vector<std::string>{"Srv1", "[Admins]"}));
    EXPECT_EQ(Text(mailbox, "OA_ConfigName"), "");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db_, mailbox, 0, &note), NOERROR);
    // Stored as a Notes number, though g_policy holds text: Answer hands it over as a 32-bit
    // integer.
    double size = 0;
    EXPECT_TRUE(NSFItemGetNumber(note, "OA_MaxAttachmentSize", &size));
    EXPECT_EQ(size, 4096);
    EXPECT_TRUE(NSFItemIsPresent(note, "OA_ConfigName", 13)); // set to the empty text, not deleted
    NSFNoteClose(note);
    // The way back: the stored empty text is reported as the null mark, so a null survives the
    // round trip.
    Properties(kSvMailbox);
    EXPECT_EQ(g_props[Key("MBAttachment", "OA_AttachScanAction")], "C");
    EXPECT_EQ(g_props[Key("MBScanSettings", "OA_ConfigName")], "%!NULL!%");
}

// CR_Description is the key of a rule. The rules have to be written before the on-access policy
// runs, because its banned list names rules and is stored as references to their documents.
TEST_F(SvConfigTest, ContentRulePolicyWritesRulesAndBothBannedListsAndDropsOldRules) {
    g_policy[{"ContentRuleSettings", "NumberContentRules"}] = "3";
    g_policy[{"ContentRule1", "CR_Description"}] = "Block exe";
    g_policy[{"ContentRule1", "CR_AttachmentName"}] = "*.exe";
    g_policy[{"ContentRule2", "CR_Description"}] = "Phrase";
    g_policy[{"ContentRule2", "CR_Phrase1"}] = "secret| confidential";
    g_policy[{"ContentRule3", "CR_Description"}] = "%!NULL!%"; // no key: skipped
    g_policy[{"ContentRule3", "CR_AttachmentName"}] = "*.scr";
    // "Missing" has no rule document, so it drops out and two references remain, in the order of
    // the names.
    g_policy[{"OAContent", "OA_BanContentList"}] = "Block exe|Missing|Phrase";
    {
        CVH_SV_Config rules(kSvContentRule, nullptr);
        ASSERT_EQ(rules.Initialise("VHDOMINO5300", "", Answer, nullptr), 1u);
        EXPECT_EQ(rules.EnforceSettings(Answer), NOERROR);
    }
    Policy(kSvOnAccess);
    NOTEID blockExe = Find("(ContentRules)", "Block exe");
    NOTEID phrase = Find("(ContentRules)", "Phrase");
    ASSERT_NE(blockExe, 0u);
    ASSERT_NE(phrase, 0u);
    EXPECT_EQ(ViewNotes("(ContentRules)").size(), 2u);
    EXPECT_EQ(Text(blockExe, "STV_ManagedFlag"), "1");
    EXPECT_EQ(Text(blockExe, "CR_AttachmentName"), "*.exe");
    EXPECT_EQ(Text(phrase, "CR_AttachmentName"), ""); // rule 3, without a key, left rule 2's document alone
    EXPECT_EQ(List(phrase, "CR_Phrase1"), (std::vector<std::string>{"secret", "confidential"}));
    // Drained before the second policy, so the later drain holds that run's messages alone.
    auto messages = Drain("KVG$MQ_CM");
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, MSG_CM_CONFIG_UPDATED);
    EXPECT_EQ(messages[0].noteId, blockExe);
    EXPECT_EQ(messages[1].id, MSG_CM_CONFIG_UPDATED);
    EXPECT_EQ(messages[1].noteId, phrase);
    NOTEID onAccess = ViewNotes("(OASTV)").at(0);
    // A reference is the note id as 8 hexadecimal digits, hence 9 bytes with the terminator.
    char id1[9], id2[9];
    std::snprintf(id1, sizeof(id1), "%08X", blockExe);
    std::snprintf(id2, sizeof(id2), "%08X", phrase);
    // The two lists run in step: the first entry of both belongs to "Block exe", the second to
    // "Phrase".
    EXPECT_EQ(List(onAccess, "OA_BanContentList"), (std::vector<std::string>{id1, id2}));
    EXPECT_EQ(List(onAccess, "OA_BanContentListUNID"),
              (std::vector<std::string>{Unid(blockExe), Unid(phrase)}));

    // A later policy of one rule deletes the other, and the manager hears of it.
    g_policy[{"ContentRuleSettings", "NumberContentRules"}] = "1";
    {
        CVH_SV_Config rules(kSvContentRule, nullptr);
        ASSERT_EQ(rules.Initialise("VHDOMINO5300", "", Answer, nullptr), 1u);
        EXPECT_EQ(rules.EnforceSettings(Answer), NOERROR);
    }
    // The note id is the same as before, so the kept rule was updated in place, not deleted and
    // made anew.
    EXPECT_EQ(ViewNotes("(ContentRules)"), (std::vector<NOTEID>{blockExe}));
    messages = Drain("KVG$MQ_CM");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, MSG_CM_CONFIG_UPDATED);
    EXPECT_EQ(messages[1].id, MSG_CM_CONFIG_DELETED);
    EXPECT_EQ(messages[1].noteId, phrase);
}

// The universal ids are derived from the rules that were found, not taken from the console, which
// keeps the two items in agreement. The "STALE" value on offer must not reach the document.
TEST_F(SvConfigTest, BannedListsAgreeWhenTheListNamesOneRuleOrNone) {
    Properties(kSvOnAccess); // makes the managed on-access document
    NOTEID onAccess = ViewNotes("(OASTV)").at(0);
    NOTEID blockExe = Find("(ContentRules)", "Block exe");
    char id1[9];
    std::snprintf(id1, sizeof(id1), "%08X", blockExe);
    // The cases with a result come first, so the empty results after them show that old references
    // are cleared and not merely left alone.
    struct Case {
        std::string value;
        std::string ids;
        std::string unids;
    } cases[] = {
        {"Block exe", id1, Unid(blockExe)},
        {id1, id1, Unid(blockExe)}, // the value as the properties reported it
        {"Missing|Other", "", ""},
        {"%!NULL!%", "", ""},
    };
    for (const Case& c : cases) {
        g_policy[{"OAContent", "OA_BanContentList"}] = c.value;
        g_policy[{"OAContent", "OA_BanContentListUNID"}] = "STALE";
        Policy(kSvOnAccess);
        EXPECT_EQ(Text(onAccess, "OA_BanContentList"), c.ids) << c.value;
        EXPECT_EQ(Text(onAccess, "OA_BanContentListUNID"), c.unids) << c.value;
    }
}

TEST_F(SvConfigTest, TasksReadTheirOwnSectionsAndStartTheirTasks) {
    // Values for both update sections are on offer in every run, so a document written from the
    // wrong section would show.
    auto run = [&](const std::string& type) {
        g_task.clear();
        g_task[{"TASK", "TaskType"}] = type;
        g_task[{"AUDATSettings", "AU_FTPPath"}] = "/dat-new";
        g_task[{"AUEngineSettings", "AU_FTPPath"}] = "/engine-new";
        StvRequest request;
        request.kind = StvRequestKind::Task;
        request.softwareId = "AGENT-ID";
        request.taskId = "task-7";
        request.getTask = AnswerTask;
        // Starts away from 0, so the 0 afterwards was written by SvEnforceTask. It is expected for
        // an unknown task type as well.
        DWORD cookie = 99;
        request.cookie = &cookie;
        SvEnforceTask(request, nullptr, {});
        EXPECT_EQ(cookie, 0u);
    };
    auto au = ViewNotes("(AutoUpdate)");
    ASSERT_EQ(au.size(), 2u);
    // Told apart by the switch item, so the test doesn't lean on the view's order.
    NOTEID datDoc = Text(au[0], "AU_DATEngineUpdSwitch") == "D" ? au[0] : au[1];
    NOTEID engineDoc = datDoc == au[0] ? au[1] : au[0];
    run("AutoUpdateE");
    EXPECT_EQ(Text(engineDoc, "AU_FTPPath"), "/engine-new");
    // The DAT document keeps its old path although "/dat-new" was on offer in this run.
    EXPECT_EQ(Text(datDoc, "AU_FTPPath"), "/dat");
    // The type is accepted in lower case, and without the final E it means the DAT document.
    run("autoupdate");
    EXPECT_EQ(Text(datDoc, "AU_FTPPath"), "/dat-new");
    auto requests = Drain("KVG$MQ_AU");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].id, MSG_AU_UPDATE_AV);
    EXPECT_EQ(requests[0].noteId, engineDoc);
    EXPECT_EQ(requests[1].noteId, datDoc);

    run("Defragment"); // no such task type: nothing
    EXPECT_TRUE(Drain("KVG$MQ_AU").empty());
    EXPECT_TRUE(Drain("KVG$MQ_OD").empty());

    // On-demand scans, named and unnamed.
    for (const char* name : {"Console scan", ""}) {
        g_task.clear();
        // The type is asked for in section "TASK" and the name in "Task". The map matches with
        // case, so both must be spelt as they are asked for.
        g_task[{"TASK", "TaskType"}] = "OnDemandScan";
        if (*name)
            g_task[{"Task", "TaskName"}] = name;
        StvRequest request;
        request.kind = StvRequestKind::Task;
        request.softwareId = "AGENT-ID";
        request.taskId = "task-7";
        request.getTask = AnswerTask;
        DWORD cookie = 1;
        request.cookie = &cookie;
        SvEnforceTask(request, nullptr, {});
        // Drained on every pass, so the scan of the first pass can't count for the second.
        auto scans = Drain("KVG$MQ_OD");
        ASSERT_EQ(scans.size(), 1u) << name;
        EXPECT_EQ(scans[0].id, MSG_OD_SCAN);
        EXPECT_EQ(Text(scans[0].noteId, "Form"), "ODSConfig");
        // Without a name in g_task the fetch fails, and the default name is stored.
        EXPECT_EQ(Text(scans[0].noteId, "ConfigName"), *name ? name : "Stv Managed Scan");
        EXPECT_EQ(Text(scans[0].noteId, "OD_ConfigStatus"), "0");
    }
    // Guards the loop below, which would pass without checking anything if no name had been
    // fetched.
    ASSERT_FALSE(g_taskIds.empty());
    for (const std::string& id : g_taskIds)
        EXPECT_EQ(id, "AGENT-ID"); // the task name is asked with the id the agent gave
}

// Positions count from 0. An entry added, dropped or moved ahead of the two named ones is noticed
// here.
TEST_F(SvConfigTest, PropertyTablesHoldTheirEntries) {
    EXPECT_EQ(SvOnAccessTable().size(), 47u);
    EXPECT_EQ(SvOnDemandTable().size(), 49u);
    EXPECT_EQ(SvMailboxTable().size(), 47u);
    EXPECT_EQ(SvServerTable().size(), 20u);
    EXPECT_EQ(SvOnDemandTable()[17].name, "OA_DefaultDocFlag");
    EXPECT_EQ(SvMailboxTable()[20].name, "OA_WhoToTrustSpecific");
}

} // namespace

// The anti-spam plug-in's Notes work on a small configuration database: what the console is shown,
// what a policy and an update task change, the action profiles they leave, and what a read leaves.
#include "consoleplugins/zbsvagnt/ZBX_SV_Data.h"
#include "notesrt/notesrt.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"
#include "testsupport/win_instance.h"
#include "tools/nsffixture/fixture_writer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using Key = std::pair<std::string, std::string>; // section, name

// The callbacks get no context argument, so the tests exchange data with them through these two
// globals, which SetUp empties before each test.
std::map<Key, std::string> g_props;
std::map<Key, std::string> g_values; // what the console delivers to a policy or task

// The size counts the text without its terminator, as the exact comparisons in the properties test
// require.
BOOL Collect(const char* id, const char* section, const char* name, const void* value, DWORD type,
             DWORD size) {
    EXPECT_STREQ(id, kZbSoftwareId);
    EXPECT_EQ(type, 0u);
    g_props[{section, name}] = std::string(static_cast<const char*>(value), size);
    return TRUE;
}

// On entry size holds the room in the buffer, on return the length of the text without its
// terminator. FALSE means the console delivers nothing for this name, which is different from
// delivering an empty text: the policy test expects the first to leave an item alone and the
// second to delete it.
BOOL Answer(const char* id, const char* section, const char* name, void* buffer, DWORD type, DWORD* size) {
    EXPECT_STREQ(id, kZbSoftwareId);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(*size, 32768u);
    auto found = g_values.find({section, name});
    if (found == g_values.end())
        return FALSE;
    // The extra byte copies the terminator along with the text.
    std::memcpy(buffer, found->second.c_str(), found->second.size() + 1);
    *size = static_cast<DWORD>(found->second.size());
    return TRUE;
}

// Checks that the task id given to GetTaskOptions comes back unchanged, then answers from the same
// map as a policy.
BOOL AnswerTask(const char* id, const char* task, const char* section, const char* name, void* buffer,
                DWORD type, DWORD* size) {
    EXPECT_STREQ(task, "task-3");
    return Answer(id, section, name, buffer, type, size);
}

// Note ids in the fixture's order.
enum : size_t { kEarlyRule, kServerDoc, kBayesRule, kNamelessRule, kSecondServerDoc, kSrv2Doc, kSrv2Rule };

class ZbDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_props.clear();
        g_values.clear();
        std::string error;
        // The fixture members, and with them the temporary instance, are constructed before SetUp
        // runs, so the database is written once that instance is in place.
        ASSERT_EQ(nsffixture::WriteFixtureFile(
                      TALVEX_SOURCE_DIR "/consoleplugins/zbsvagnt/tests/zbconfig.json", &error),
                  NOERROR)
            << error;
        ASSERT_EQ(NSFDbOpen("talvex/zbxconfig.nsf", &db_), NOERROR);
        // The ids are gathered in search order, which the enumeration above must follow. This
        // happens before any request runs, so action profiles created later are not among them.
        testsupport::ForEachDocument(db_, [&](NOTEHANDLE, NOTEID id) {
            ids_.push_back(id);
            return true;
        });
        // A document added to the fixture configuration has to be added to the enumeration as
        // well, or the indexes point at the wrong notes.
        ASSERT_EQ(ids_.size(), 7u);
    }
    void TearDown() override { NSFDbClose(db_); }

    std::string Text(size_t note, const char* item) {
        return testsupport::NoteItemText("talvex/zbxconfig.nsf", ids_[note], item);
    }
    std::vector<std::string> List(NOTEID id, const char* item) {
        return testsupport::NoteItemList(db_, id, item);
    }
    // Gives -1 when the note does not open or holds no such number, so a missing item fails the
    // comparison instead of passing as 0.
    double Number(NOTEID id, const char* item) {
        NOTEHANDLE note = NULLHANDLE;
        double number = -1;
        if (NSFNoteOpen(db_, id, 0, &note) == NOERROR) {
            if (!NSFItemGetNumber(note, item, &number))
                number = -1;
            NSFNoteClose(note);
        }
        return number;
    }
    // Each document's save count: a save raises it.
    std::vector<DWORD> Sequences() {
        std::vector<DWORD> sequences;
        for (NOTEID id : ids_) {
            ORIGINATORID oid{};
            NSFDbGetNoteInfo(db_, id, &oid, nullptr, nullptr);
            sequences.push_back(oid.Sequence);
        }
        return sequences;
    }
    // Builds the 32 hexadecimal digits of the universal id, file part before note part and the
    // high word first in each. The profiles must carry the id in this same form.
    std::string Unid(NOTEID id) {
        ORIGINATORID oid{};
        NSFDbGetNoteInfo(db_, id, &oid, nullptr, nullptr);
        char text[33];
        std::snprintf(text, sizeof(text), "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                      oid.Note.Innards[1], oid.Note.Innards[0]);
        return text;
    }
    struct Profile {
        double requester, requests;
        std::string unid;
        // Lets whole vectors of profiles be compared, so an additional, missing or reordered
        // profile fails the test too.
        bool operator==(const Profile& o) const {
            return requester == o.requester && requests == o.requests && unid == o.unid;
        }
    };
    // Searches the whole database again, because profiles are created during the request and are
    // not in ids_. The result keeps the search order, on which the expected lists rely.
    std::vector<Profile> Profiles() {
        std::vector<Profile> profiles;
        testsupport::ForEachDocument(db_, [&](NOTEHANDLE note, NOTEID id) {
            char form[64] = {0};
            NSFItemGetText(note, "Form", form, sizeof(form));
            if (std::string(form) == "(ActionProfile)") {
                char unid[64] = {0};
                NSFItemGetText(note, "PRF_Requester_UNID", unid, sizeof(unid));
                profiles.push_back({Number(id, "PRF_Requester"), Number(id, "PRF_Requests"), unid});
            }
            return true;
        });
        return profiles;
    }
    // Kind 0 reads the properties, 1 applies a policy and 2 an update task. Each call uses a new
    // object, so nothing carries over between runs except what was saved in the database and the
    // two maps.
    STATUS Run(int kind, bool running = true) {
        // Stands in for the process list: only the name "nserver" is ever reported as running, and
        // only if the test wants it.
        ZBX_SV_Data data(nullptr,
                         [running](const char* name) { return running && std::string(name) == "nserver"; });
        // The name is expected right after construction, before Initialise and even when no server
        // runs.
        EXPECT_EQ(data.ServerName(), "CN=Srv1/O=Org1");
        STATUS status = data.Initialise();
        if (status == NOERROR)
            status = kind == 0   ? data.SetServerProperties(Collect)
                     : kind == 1 ? data.GetServerPolicy(Answer)
                                 : data.GetTaskOptions(AnswerTask, "task-3");
        // Called even when Initialise failed, and its result is dropped so that the status of the
        // request itself is returned.
        data.Terminate();
        return status;
    }

    // Members are constructed in this order and destroyed in reverse, so win_ outlasts instance_.
    // TearDown closes the database before either goes.
    testsupport::WinInstance win_;
    testsupport::TempInstance instance_{
        testsupport::IniLines{{"TALVEX_DBDIRECTORY", "talvex"}, {"TALVEX_ZBX_CONFIGDB", "zbxconfig.nsf"}}};
    DBHANDLE db_ = NULLHANDLE;
    std::vector<NOTEID> ids_;
};

TEST_F(ZbDataTest, PropertiesShowTheFirstServerDocumentAndItsRulesAndChangeNothing) {
    const std::vector<DWORD> before = Sequences();
    ASSERT_EQ(Run(0), NOERROR);
    // The whole map is compared, so a property sent in excess fails as well. The password that is
    // set shows as the mask and the one that is not as an empty text. The rule without texts still
    // takes a number and shows "undefined" in their place.
    const std::map<Key, std::string> expected = {
        {{"ServerDoc", "AS_Enabled"}, "1"},
        {{"ServerDoc", "AS_MarkToleranceLevel"}, "1"},
        {{"ServerDoc", "AS_DiscardToleranceLevel"}, "4"},
        {{"ServerDoc", "AS_EmailPassedThrough"}, "1|2"},
        {{"ServerDoc", "AS_SubjectPrefix"}, "[SPAM]"},
        {{"ServerDoc", "AS_CustomMarkLevel"}, "5.000"},
        {{"ServerDoc", "AS_CustomDiscardLevel"}, "25.500"},
        {{"ServerDoc", "AS_WhiteList"}, "friend@example.com|boss@example.com|*@org1.example"},
        {{"ServerDoc", "AS_BlackList"}, "spammer@example.net"},
        {{"ServerDoc", "SI_RuleSetVersion"}, "1001"},
        {{"ServerDoc", "US_TransferMethod"}, "FTP"},
        {{"ServerDoc", "US_FTPUserName"}, "updater"},
        {{"ServerDoc", "US_FTPPassword"}, "********"},
        {{"ServerDoc", "US_ProxyPassword"}, ""},
        {{"ServerDoc", "US_ProxyPort"}, "8080"},
        {{"Rule", "Rule_00000"}, "1|EARLY_RULE|Saved first|header|1.000"},
        {{"Rule", "Rule_00001"}, "0|BAYES_99|Bayesian spam probability is 99 to 100%|body|3.500"},
        {{"Rule", "Rule_00002"}, "1|undefined|undefined|undefined|0.000"},
    };
    // The time is checked only for its year and then removed, so the exact comparison below does
    // not depend on how it is formatted. Were the property missing, the lookup would give an empty
    // text and the check would fail.
    std::string time = g_props[{"ServerDoc", "SI_RuleSetLastUpdated"}];
    EXPECT_NE(time.find("2026"), std::string::npos) << time;
    g_props.erase({"ServerDoc", "SI_RuleSetLastUpdated"});
    EXPECT_EQ(g_props, expected);
    EXPECT_EQ(Sequences(), before) << "a read saves no note";
    EXPECT_TRUE(Profiles().empty());
}

TEST_F(ZbDataTest, PolicyChangesTheFirstServerDocumentAndTheRulesAfterIt) {
    // The black list repeats an address to show that it is stored once. The rule numbers count
    // differently from those of a read: there Rule_00000 is the early rule, while here it reaches
    // the first rule after the server document.
    g_values = {{{"ServerDoc", "AS_MarkToleranceLevel"}, "3"},
                {{"ServerDoc", "AS_CustomMarkLevel"}, "5.25"},
                {{"ServerDoc", "AS_BlackList"}, "a@x.example|b@x.example|a@x.example"},
                {{"ServerDoc", "AS_SubjectPrefix"}, ""},
                {{"Rule", "RU_RuleSetVersion"}, "1001"},
                {{"Rule", "Rule_00000"}, "1|BAYES_99|whatever|body|3.500"},
                {{"Rule", "Rule_00001"}, "0"}};
    const std::vector<DWORD> before = Sequences();
    ASSERT_EQ(Run(1), NOERROR);
    EXPECT_EQ(Text(kServerDoc, "AS_MarkToleranceLevel"), "3");
    EXPECT_EQ(Number(ids_[kServerDoc], "AS_CustomMarkLevel"), 5.25);
    EXPECT_EQ(List(ids_[kServerDoc], "AS_BlackList"),
              (std::vector<std::string>{"a@x.example", "b@x.example"}));
    EXPECT_EQ(Text(kServerDoc, "AS_SubjectPrefix"), "") << "an empty value deletes";
    EXPECT_EQ(Text(kServerDoc, "AS_Enabled"), "1") << "an undelivered value leaves its item";
    EXPECT_EQ(Text(kServerDoc, "AS_StvManaged"), "1");
    // Both rules end up opposite to their stored state, 0 to 1 here and 1 to 0 below, so neither
    // check can pass without a write.
    EXPECT_EQ(Text(kBayesRule, "RU_Enabled"), "1");
    EXPECT_EQ(Text(kNamelessRule, "RU_Enabled"), "0");
    EXPECT_EQ(Text(kEarlyRule, "RU_Enabled"), "1") << "met before the rule-set version was checked";
    EXPECT_EQ(Text(kEarlyRule, "AS_StvManaged"), "1");
    // The second document for the same server keeps its own value, as only the first one found
    // takes the policy.
    EXPECT_EQ(Text(kSecondServerDoc, "AS_MarkToleranceLevel"), "9");
    const std::vector<DWORD> after = Sequences();
    EXPECT_EQ(after[kSecondServerDoc], before[kSecondServerDoc]);
    EXPECT_EQ(after[kSrv2Doc], before[kSrv2Doc]);
    EXPECT_GT(after[kServerDoc], before[kServerDoc]);
    // The anti-spam profile carries the id of the changed server document; the one for the rules
    // has none.
    EXPECT_EQ(Profiles(), (std::vector<Profile>{{1, 1, Unid(ids_[kServerDoc])}, {3, 5, ""}}));

    // The same policy again changes no item, so saves no note.
    ASSERT_EQ(Run(1), NOERROR);
    // Covers the seven documents of the fixture only, as the profiles are not in ids_.
    EXPECT_EQ(Sequences(), after);
}

TEST_F(ZbDataTest, RulesStayWhenTheRuleSetVersionsDiffer) {
    // The server document holds version 1001, so the delivered 1002 does not match and the rule
    // keeps its 0 although the policy asks for 1.
    g_values = {{{"Rule", "RU_RuleSetVersion"}, "1002"}, {{"Rule", "Rule_00000"}, "1"}};
    ASSERT_EQ(Run(1), NOERROR);
    EXPECT_EQ(Text(kBayesRule, "RU_Enabled"), "0");
}

TEST_F(ZbDataTest, TaskWritesUpdateSettingsAndKeepsAMaskedPassword) {
    // The mask is what a read shows for a stored password, so getting it back means unchanged, and
    // the stored text must survive. The proxy password has no stored value and takes the delivered
    // one.
    g_values = {{{"UpdateTask", "US_FTPPassword"}, "********"},
                {{"UpdateTask", "US_ProxyPassword"}, "proxy-secret"},
                {{"UpdateTask", "US_ProxyPort"}, "3128"},
                {{"UpdateTask", "US_TransferMethod"}, "UNC"}};
    ASSERT_EQ(Run(2), NOERROR);
    EXPECT_EQ(Text(kServerDoc, "US_FTPPassword"), "ftp-secret");
    EXPECT_EQ(Text(kServerDoc, "US_ProxyPassword"), "proxy-secret");
    EXPECT_EQ(Number(ids_[kServerDoc], "US_ProxyPort"), 3128);
    EXPECT_EQ(Text(kServerDoc, "US_TransferMethod"), "UNC");
    EXPECT_EQ(Text(kBayesRule, "AS_StvManaged"), "") << "a task selects no rules";
    const std::string unid = Unid(ids_[kServerDoc]);
    // A task leaves two profiles for the same document, the reload of the settings first and the
    // update after it.
    EXPECT_EQ(Profiles(), (std::vector<Profile>{{2, 1, unid}, {2, 2, unid}}));
}

TEST_F(ZbDataTest, NoServerProcessNoWork) {
    // The stored level is 1, so a request that went ahead would change the document and raise its
    // save count.
    g_values = {{{"ServerDoc", "AS_MarkToleranceLevel"}, "3"}};
    const std::vector<DWORD> before = Sequences();
    EXPECT_EQ(Run(1, false), kZbNotRunning);
    EXPECT_EQ(Run(0, false), kZbNotRunning);
    // The refused read must not have called the console at all, not even with empty values.
    EXPECT_TRUE(g_props.empty());
    EXPECT_EQ(Sequences(), before);
    EXPECT_TRUE(Profiles().empty());
}

} // namespace

// The outbreak configuration class and the reactions on a fixture configuration database: the
// counter, the marks, the edit sets, the action locks held from Do to Undo, and partitions.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "outbreak/reactions/CVH_NS_Outbreak.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "outbreak/reactions/ObEditSets.h"
#include "outbreak/ObMemoryStream.h"
#include "outbreak/ObRuleItems.h"
#include "outbreak/reactions/ObTextLists.h"
#include "tools/nsffixture/fixture_writer.h"
#include "notesrt/init.h"
#include "notesrt/kfm.h"
#include "notesrt/mq.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "testsupport/temp_instance.h"
#include "testsupport/wait.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"

namespace {

// Drives the exported reactions and the configuration class on a temporary Notes data directory,
// then reads the configuration database back and compares. Each fixture test starts with a fresh
// database, no installation key and no action locks held. Notes and the current directory belong
// to the whole process, so Read starts Notes on the directory it is to look at and leaves it
// there. Partition tests add a second data directory and name the directories in the installation
// key. One test outside the fixture loads the library itself and checks arguments and result
// codes.
const char* const kInstallKey = "SOFTWARE\\Kelvara Group\\Vorholt 5.2 for Lotus Domino";

// A macro, because the same braces initialise both the instance's settings and the argument of
// MakeIni.
#define OB_SETTINGS                                                                                          \
    {                                                                                                        \
        {"TALVEX_DBDIRECTORY", "talvex"}, {"TALVEX_VHX_CONFIGDB", "vhxconfig.nsf"}, {                        \
            "KeyFilename", "srv.id"                                                                          \
        }                                                                                                    \
    }

// What a test reads back from one data directory's configuration database.
struct Config {
    std::map<std::string, double> numbers; // server-specific document of Srv1
    // A plain text item shows up here as a list of one entry.
    std::map<std::string, std::vector<std::string>> lists;
    // A document without the item has no key here, while an item without entries gives an empty
    // list; count() tells the two apart.
    std::map<std::string, std::vector<std::string>> marks; // ConfigName -> OB_OutbreakOnServer
    std::vector<std::string> scans;                        // ConfigName of every ODSConfig
};

void Init(const std::string& dataDir) {
    // Notes takes the path of its ini file as an argument that begins with an equals sign:
    // "/tmp/a" gives "=/tmp/a/notes.ini".
    std::string ini = "=" + dataDir + "/notes.ini";
    char program[] = "reactions_test";
    char* argv[] = {program, ini.data(), nullptr};
    // A failed ASSERT leaves only this function, so the caller carries on with the failure
    // recorded.
    ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
}

Config Read(const std::string& dataDir) {
    Init(dataDir);
    Config c;
    DBHANDLE hDb = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &hDb), NOERROR);
    CVH_UT_ViewFolder server;
    NOTEID id = 0;
    server.Open(hDb, CVH_UT_String("(ServerSpecific)"), 0);
    server.FindDoc(CVH_UT_String("Srv1"), &id);
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(hDb, id, 0, &hNote) == NOERROR) {
        for (const char* name : {"OB_OutbreakStatus", "OA_MaxNoOfAttachments"}) {
            double d = 0;
            // An absent number gets no map entry, so a test can tell a removed counter from one
            // that is 0.
            if (NSFItemGetNumber(hNote, name, &d))
                c.numbers[name] = d;
        }
        const std::vector<const char*> texts = {"OA_BlockAttachmentNumberFlag",
                                                "OA_FindAllMacrosFlag",
                                                "OA_WhatToScan",
                                                "OD_WhatToScan",
                                                "OA_ScanOLEFlag",
                                                "OD_DeleteAllMacrosFlag",
                                                "OA_AttachScanAction"};
        // Presence is asked first, because ReadTextList gives an empty list for a missing item and
        // would hide the difference.
        for (const char* name : texts)
            if (NSFItemIsPresent(hNote, name, static_cast<WORD>(std::strlen(name))))
                c.lists[name] = obreact::ReadTextList(hNote, name);
        NSFNoteClose(hNote);
    }
    for (const char* view : {"(OnAccess)", "(MailBox)", "(OnDemand)"}) {
        CVH_UT_ViewFolder folder;
        folder.Open(hDb, CVH_UT_String(view), 0);
        // The callback is a plain function with one pointer argument, so its lambda captures
        // nothing and the state travels in this struct.
        struct Walk {
            DBHANDLE hDb;
            Config* c;
            bool scans;
        } walk{hDb, &c, std::string(view) == "(OnDemand)"};
        folder.GetNextConfig(
            [](NOTEID noteId, void* p) -> STATUS {
                auto* w = static_cast<Walk*>(p);
                NOTEHANDLE h = NULLHANDLE;
                if (NSFNoteOpen(w->hDb, noteId, 0, &h) != NOERROR)
                    return NOERROR;
                char name[256] = {};
                NSFItemGetText(h, "ConfigName", name, sizeof name - 1);
                // Scan documents are collected by name only; documents of the other two views are
                // looked at for marks. The 19 below is the length of the item name.
                if (w->scans)
                    w->c->scans.push_back(name);
                else if (NSFItemIsPresent(h, "OB_OutbreakOnServer", 19))
                    w->c->marks[name] = obreact::ReadTextList(h, "OB_OutbreakOnServer");
                NSFNoteClose(h);
                return NOERROR;
            },
            &walk);
    }
    NSFDbClose(hDb);
    return c;
}

// Adds or overwrites values without emptying the key, so values from an earlier call in the same
// test stay. The size includes the closing zero, as usual for REG_SZ.
void SetInstallation(const std::vector<std::pair<std::string, std::string>>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, value] : values)
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

class ReactionsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, so the directory outlives this function and serves all tests of the suite.
        static testsupport::TempDir root("obreactroot");
        ::setenv("TALVEX_WINROOT", root.Path().c_str(), 1);
    }
    void SetUp() override {
        // Leaves the previous test's data directory before its instance is destroyed.
        if (::chdir("/") != 0) {
        }
        // A plain assignment would build the new instance while the old one still exists.
        instance_.reset(); // one instance at a time
        instance_ = std::make_unique<testsupport::TempInstance>(testsupport::IniLines OB_SETTINGS);
        Populate(instance_->dataDir());
        // Without the key a reaction runs once, in the current directory; a key left by an earlier
        // test would send it to that test's partitions.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvara Group\\Vorholt 5.2 for Lotus Domino");
        // A test that ended with a lock held would otherwise cause the next BlockAll or FAMDAM to
        // be refused.
        ObMemoryStream::ClearAllActionLocks();
        // Without partitions the reactions get an empty directory and use the current one, so the
        // process has to stand in the data directory.
        ASSERT_EQ(::chdir(instance_->dataDir().c_str()), 0);
    }
    void TearDown() override {
        if (::chdir("/") != 0) {
        }
    }
    // The fixture database and this server's ID in a data directory the process is on.
    static void Populate(const std::string& dataDir) {
        std::string error;
        ASSERT_EQ(
            nsffixture::WriteFixtureFile(TALVEX_SOURCE_DIR "/outbreak/reactions/tests/obconfig.json", &error),
            NOERROR)
            << error;
        ASSERT_EQ(SECKFMCreateIDFile((dataDir + "/srv.id").c_str(), "CN=Srv1/O=Org1"), NOERROR);
    }
    // A second data directory standing in as another partition.
    std::string Partition() {
        // Held by the fixture so that the directory lasts for the whole test, not just for this
        // call.
        partitions_.push_back(std::make_unique<testsupport::TempDir>("obpartition"));
        std::string dir = partitions_.back()->Path();
        std::ofstream(dir + "/notes.ini") << testsupport::TempInstance::MakeIni(dir, OB_SETTINGS);
        // Notes moves to the new directory so that the fixture is written there, and then back to
        // the main instance.
        Init(dir);
        Populate(dir);
        Init(instance_->dataDir());
        return dir;
    }
    std::unique_ptr<ObActionItem> Reaction(const char* name) {
        auto item = std::make_unique<ObActionItem>(1033, "");
        std::string n = name;
        // The reaction names are plain ASCII, so widening them character by character is enough.
        std::u16string w(n.begin(), n.end());
        // Binds by exported name from the built library, so the exports themselves are tested
        // along with the code behind them.
        EXPECT_TRUE(item->Bind(u"" TALVEX_BIN_DIR_U "/vhxobact.dll",
                               {u"WizardF_Reaction_" + w + u"_DataVerify", u"Service_Reaction_" + w + u"_Do",
                                u"Service_Reaction_" + w + u"_PreDo", u"Service_Reaction_" + w + u"_Undo"}));
        return item;
    }
    std::string Data() const { return instance_->dataDir(); }

    std::unique_ptr<testsupport::TempInstance> instance_;
    std::vector<std::unique_ptr<testsupport::TempDir>> partitions_;
};

const std::vector<std::string> kSrv1 = {"CN=Srv1/O=Org1"};

// Raises twice and lowers once, which leaves 1, and checks that value in the database after the
// session is gone. A second session then lowers the stored 1 and the item disappears, which shows
// that the count lives in the database and not in the object.
TEST_F(ReactionsTest, TheCounterRisesPerReactionAndGoesWithTheLast) {
    CVH_NS_Outbreak* s = CVH_NS_Outbreak::NewOutbreakSession();
    ASSERT_EQ(s->Initialise(CVH_UT_String("BlockAll")), NOERROR);
    ASSERT_EQ(s->OpenConfigDb(), NOERROR);
    EXPECT_EQ(s->SetOutbreakState(1), NOERROR);
    EXPECT_EQ(s->SetOutbreakState(1), NOERROR);
    EXPECT_EQ(s->LastOutbreakCount(), 2);
    EXPECT_EQ(s->SetOutbreakState(0), NOERROR);
    EXPECT_EQ(s->LastOutbreakCount(), 1);
    CVH_NS_Outbreak::DeleteOutbreakSession(s);
    EXPECT_EQ(Read(Data()).numbers["OB_OutbreakStatus"], 1);
    s = CVH_NS_Outbreak::NewOutbreakSession();
    s->Initialise(CVH_UT_String("BlockAll"));
    s->OpenConfigDb();
    EXPECT_EQ(s->SetOutbreakState(0), NOERROR);
    EXPECT_EQ(s->SetOutbreakState(0), NOERROR) << "lowering an absent counter leaves it absent";
    CVH_NS_Outbreak::DeleteOutbreakSession(s);
    EXPECT_EQ(Read(Data()).numbers.count("OB_OutbreakStatus"), 0u);
}

TEST_F(ReactionsTest, MarksAreWrittenOncePerServerAndRestoredKeepingOtherServers) {
    CVH_NS_Outbreak* s = CVH_NS_Outbreak::NewOutbreakSession();
    s->Initialise(CVH_UT_String("BlockAll"));
    ASSERT_EQ(s->OpenConfigDb(), NOERROR);
    // The second round must not add a second mark. Apps starts with the mark of another server,
    // which has to survive both the edits and the restore.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(s->OBEditConfig(OB_MAILBOX, obreact::BlockAllEdit), NOERROR);
        EXPECT_EQ(s->OBEditConfig(OB_ONACCESS, obreact::BlockAllEdit), NOERROR);
    }
    EXPECT_NE(s->OBEditConfig(static_cast<OB_NOTETYPE>(7), obreact::BlockAllEdit), NOERROR) << "no view";
    Config edited = Read(Data());
    EXPECT_EQ(edited.marks["mail.box"], kSrv1);
    EXPECT_EQ(edited.marks["Mail"], kSrv1);
    EXPECT_EQ(edited.marks["Apps"], (std::vector<std::string>{"CN=Srv2/O=Org1", "CN=Srv1/O=Org1"}));
    EXPECT_EQ(edited.lists["OA_BlockAttachmentNumberFlag"], std::vector<std::string>{"1"});
    EXPECT_EQ(edited.numbers["OA_MaxNoOfAttachments"], 0);
    EXPECT_EQ(s->OBRestoreConfig(), NOERROR);
    CVH_NS_Outbreak::DeleteOutbreakSession(s);
    Config restored = Read(Data());
    EXPECT_EQ(restored.marks.count("mail.box"), 0u) << "no empty item left: the document is as before";
    EXPECT_EQ(restored.marks["Apps"], std::vector<std::string>{"CN=Srv2/O=Org1"});
    EXPECT_EQ(restored.lists.count("OA_BlockAttachmentNumberFlag"), 0u);
    EXPECT_EQ(restored.numbers.count("OA_MaxNoOfAttachments"), 0u);
}

TEST_F(ReactionsTest, CommonNamesOfHierarchicalNames) {
    CVH_NS_Outbreak* s = CVH_NS_Outbreak::NewOutbreakSession();
    // A name needs "CN=" in upper case at its start; without it the result is empty. Blanks after
    // the prefix are dropped and the first slash ends the name, so "CN=  Srv 2/OU=Mail/O=Org1"
    // gives "Srv 2".
    struct Case {
        const char* name;
        const char* common;
    } cases[] = {{"CN=Srv1/O=Org1", "Srv1"},
                 {"CN=  Srv 2/OU=Mail/O=Org1", "Srv 2"},
                 {"CN=Alone", "Alone"},
                 {"Srv1/Org1", ""},
                 {"cn=Srv1/O=Org1", ""}};
    for (const Case& c : cases)
        EXPECT_STREQ(s->GetCommonName(CVH_UT_String(c.name)).GetNative(), c.common) << c.name;
    CVH_NS_Outbreak::DeleteOutbreakSession(s);
}

TEST_F(ReactionsTest, IncScanLeavesTheSingleEntryFOnAMissingListAndOnLsAndB) {
    for (bool withList : {false, true}) {
        // The framework calls SetUp once per test, so it is called again here to give each round a
        // database without the changes of the round before.
        SetUp();
        if (withList) {
            CVH_NS_Outbreak* s = CVH_NS_Outbreak::NewOutbreakSession();
            s->Initialise(CVH_UT_String("IncScan"));
            s->OpenConfigDb();
            // Used only to plant a starting list, with the lambda in place of an edit set. It does
            // not raise the counter, which is why 1 and not 2 is expected after IncScan.
            s->OBEditConfig(OB_ONACCESS, [](void* pNote, OB_NOTETYPE, void*) -> WORD {
                return obreact::WriteTextList(static_cast<NOTEHANDLE>(reinterpret_cast<uintptr_t>(pNote)),
                                              "OA_WhatToScan", {"ls", "B", "LF"});
            });
            CVH_NS_Outbreak::DeleteOutbreakSession(s);
        }
        auto incScan = Reaction("IncScan");
        // IncScan gives 0 even when it acted, so its effect has to be read from the database.
        EXPECT_EQ(incScan->Perform(u"x", nullptr), std::optional<DWORD>(0));
        Config c = Read(Data());
        EXPECT_EQ(c.lists["OA_WhatToScan"], std::vector<std::string>{"F"}) << withList;
        EXPECT_EQ(c.lists["OD_WhatToScan"], std::vector<std::string>{"F"});
        EXPECT_EQ(c.lists["OA_AttachScanAction"], std::vector<std::string>{"MD"});
        EXPECT_EQ(c.lists["OD_DeleteAllMacrosFlag"], std::vector<std::string>{"1"});
        EXPECT_EQ(c.numbers["OB_OutbreakStatus"], 1);
        EXPECT_EQ(incScan->Undo(0), std::optional<DWORD>(1));
        c = Read(Data());
        // The undo removes the whole item, so a list planted before the reaction is not put back.
        EXPECT_EQ(c.lists.count("OA_WhatToScan"), 0u);
        EXPECT_EQ(c.numbers.count("OB_OutbreakStatus"), 0u);
    }
}

TEST_F(ReactionsTest, ASecondBlockAllIsRefusedAndItsUndoLeavesTheFirstOutbreak) {
    // Two items stand for two rules that use the same reaction and compete for one lock.
    auto first = Reaction("BlockAll");
    auto second = Reaction("BlockAll");
    EXPECT_EQ(first->Perform(u"x", nullptr), std::optional<DWORD>(1));
    EXPECT_EQ(second->Perform(u"x", nullptr), std::optional<DWORD>(0)) << "the lock is held";
    // Gives 1 without walking. If it walked, the counter would drop to 0 and the first rule's
    // items and marks would go.
    EXPECT_EQ(second->Undo(0), std::optional<DWORD>(1));
    Config held = Read(Data());
    EXPECT_EQ(held.lists["OA_BlockAttachmentNumberFlag"], std::vector<std::string>{"1"});
    EXPECT_EQ(held.numbers["OB_OutbreakStatus"], 1);
    EXPECT_EQ(held.marks["Mail"], kSrv1);
    EXPECT_EQ(held.marks["mail.box"], kSrv1);
    EXPECT_EQ(first->Undo(1), std::optional<DWORD>(1));
    Config clear = Read(Data());
    EXPECT_EQ(clear.lists.count("OA_BlockAttachmentNumberFlag"), 0u);
    EXPECT_EQ(clear.numbers.count("OB_OutbreakStatus"), 0u);
    // The lookup adds an empty list for a missing name, so this passes whether the mark item is
    // gone or merely empty.
    EXPECT_EQ(clear.marks["Mail"], std::vector<std::string>{});
    EXPECT_EQ(second->Perform(u"x", nullptr), std::optional<DWORD>(1)) << "the lock is free again";
    // Takes the lock and the edits of the repeated Perform back again.
    second->Undo(1);
}

TEST_F(ReactionsTest, UndoingOneReactionKeepsTheOthersEditsAndMarks) {
    auto block = Reaction("BlockAll");
    auto famdam = Reaction("FAMDAM");
    EXPECT_EQ(block->Perform(u"x", nullptr), std::optional<DWORD>(1));
    EXPECT_EQ(famdam->Perform(u"x", nullptr), std::optional<DWORD>(1));
    // Each reaction has its own lock, so both are active and each has raised the counter once.
    EXPECT_EQ(Read(Data()).numbers["OB_OutbreakStatus"], 2);
    EXPECT_EQ(block->Undo(1), std::optional<DWORD>(1));
    Config c = Read(Data());
    EXPECT_EQ(c.lists.count("OA_BlockAttachmentNumberFlag"), 0u);
    EXPECT_EQ(c.lists["OA_FindAllMacrosFlag"], std::vector<std::string>{"1"}) << "FAMDAM's edit stays";
    // The undo lowered 2 to 1 and took back the BlockAll items only; the marks wait until the
    // count reaches 0.
    EXPECT_EQ(c.numbers["OB_OutbreakStatus"], 1);
    EXPECT_EQ(c.marks["Mail"], kSrv1) << "marks stay while an outbreak is in progress";
    EXPECT_EQ(famdam->Undo(1), std::optional<DWORD>(1));
    c = Read(Data());
    EXPECT_EQ(c.lists.count("OA_FindAllMacrosFlag"), 0u);
    EXPECT_EQ(c.marks["Mail"], std::vector<std::string>{});
}

TEST_F(ReactionsTest, BlockAllAndOnDemandScanWalkBothPartitions) {
    std::string second = Partition();
    SetInstallation({{"No Partitions Installed", "2"}, {"PARTITION1", Data()}, {"PARTITION2", second}});
    auto block = Reaction("BlockAll");
    EXPECT_EQ(block->Perform(u"x", nullptr), std::optional<DWORD>(1));
    // Each partition has its own database and its own counter, so 1 is expected in both rather
    // than 2 in one.
    for (const std::string& dir : {Data(), second})
        EXPECT_EQ(Read(dir).numbers["OB_OutbreakStatus"], 1) << dir;
    EXPECT_EQ(block->Undo(1), std::optional<DWORD>(1));
    for (const std::string& dir : {Data(), second}) {
        Config c = Read(dir);
        EXPECT_EQ(c.numbers.count("OB_OutbreakStatus"), 0u) << dir << ": Undo walks the partitions too";
        EXPECT_EQ(c.lists.count("OA_BlockAttachmentNumberFlag"), 0u) << dir;
    }

    auto scan = Reaction("OnDemandScan");
    std::optional<DWORD> list = scan->Perform(u"x", nullptr);
    ASSERT_TRUE(list.has_value());
    ASSERT_NE(*list, 0u);
    // The Do result is a handle in the host's memory. It has to be locked for reading, and is
    // unlocked again before the Undo locks it itself.
    const DWORD* p = static_cast<const DWORD*>(scan->Host().LockPointer(*list));
    ASSERT_NE(p, nullptr);
    // The count comes first, then one id per partition in walking order. The ids belong to
    // different databases and could be equal, so the test asks only that neither is 0.
    EXPECT_EQ(p[0], 2u);
    EXPECT_NE(p[1], 0u);
    EXPECT_NE(p[2], 0u);
    scan->Host().UnlockPointer(*list);
    for (const std::string& dir : {Data(), second}) {
        Config c = Read(dir);
        EXPECT_EQ(c.scans, (std::vector<std::string>{"Outbreak Scan"})) << dir;
        EXPECT_EQ(c.numbers["OB_OutbreakStatus"], 1) << dir;
    }
    EXPECT_EQ(scan->Undo(*list), std::optional<DWORD>(1));
    for (const std::string& dir : {Data(), second}) {
        Config c = Read(dir);
        EXPECT_TRUE(c.scans.empty()) << dir;
        EXPECT_EQ(c.numbers.count("OB_OutbreakStatus"), 0u) << dir;
    }
}

TEST_F(ReactionsTest, AnOnDemandScanThatFailsPartWayTakesBackWhatItDid) {
    // PARTITION2 can be read from the registry but not entered. Its step gives 0 after the first
    // partition has already made its document and raised its counter, which is the state the
    // rollback has to handle.
    SetInstallation(
        {{"No Partitions Installed", "2"}, {"PARTITION1", Data()}, {"PARTITION2", "/no/such/partition"}});
    auto scan = Reaction("OnDemandScan");
    EXPECT_EQ(scan->Perform(u"x", nullptr), std::optional<DWORD>(0));
    Config c = Read(Data());
    EXPECT_TRUE(c.scans.empty()) << "the first partition's scan document is deleted again";
    EXPECT_EQ(c.numbers.count("OB_OutbreakStatus"), 0u) << "and its counter lowered";
}

TEST_F(ReactionsTest, ACountOfZeroDoesNothingAndLeavesTheLockFree) {
    // A count of 0 is present but leaves nothing to walk. BlockAll's Undo(0) gives 1 because it
    // ends before the walk, while IncScan's Undo gives 0 because its walk has no step to run.
    SetInstallation({{"No Partitions Installed", "0"}});
    auto block = Reaction("BlockAll");
    EXPECT_EQ(block->Perform(u"x", nullptr), std::optional<DWORD>(0));
    EXPECT_EQ(block->Undo(0), std::optional<DWORD>(1));
    auto incScan = Reaction("IncScan");
    EXPECT_EQ(incScan->Perform(u"x", nullptr), std::optional<DWORD>(0));
    EXPECT_EQ(incScan->Undo(0), std::optional<DWORD>(0));
    Config c = Read(Data());
    EXPECT_EQ(c.numbers.count("OB_OutbreakStatus"), 0u);
    // A separate stream asks for the lock and would be refused if the Do still held it.
    ObMemoryStream probe;
    EXPECT_EQ(probe.SetActionLock(u"VHX_BlockAll"), 1u) << "a Do that did nothing gives its lock back";
}

// The 8-byte requests waiting on a task's queue: type and note id each.
std::vector<std::pair<WORD, DWORD>> Requests(MQHANDLE queue) {
    std::vector<std::pair<WORD, DWORD>> out;
    char message[64];
    WORD length = 0;
    while (MQGet(queue, message, sizeof message, 0, 0, &length) == NOERROR) {
        WORD type;
        DWORD id;
        // The id lies at offset 2, where a DWORD is not aligned, so both values are copied out
        // instead of read through a cast pointer.
        std::memcpy(&type, message, 2);
        std::memcpy(&id, message + 2, 4);
        // A message of another length is recorded with type 0, so the comparison fails rather than
        // passing on its first bytes.
        out.emplace_back(length == 8 ? type : WORD(0), id);
    }
    return out;
}

NOTEID IdOf(const char* view, const char* key) {
    DBHANDLE db = NULLHANDLE;
    // The path is relative to the data directory, so Notes must already run on the right one; the
    // callers run Init first.
    NSFDbOpen("talvex/vhxconfig.nsf", &db);
    CVH_UT_ViewFolder folder;
    folder.Open(db, CVH_UT_String(view), 0);
    NOTEID id = 0;
    folder.FindDoc(CVH_UT_String(key), &id);
    folder.Close();
    NSFDbClose(db);
    return id;
}

TEST_F(ReactionsTest, DatUpdateSendsTheSignatureJobAndItsUndoChangesNothing) {
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_AU", MQ_OPEN_CREATE, &queue), NOERROR); // held, as the update task holds it
    auto update = Reaction("DATUpdate");
    // The result is 0 even after a request was sent; the queue shows whether one was.
    EXPECT_EQ(update->Perform(u"x", nullptr), std::optional<DWORD>(0));
    // The reaction ended its own Notes session, so Notes is started again before the lookup.
    Init(Data());
    NOTEID signatures = IdOf("(AutoUpdate)", "Srv1D");
    ASSERT_NE(signatures, 0u);
    // Comparing the whole list also proves that no second request was sent.
    EXPECT_EQ(Requests(queue), (std::vector<std::pair<WORD, DWORD>>{{0x132, signatures}}));
    EXPECT_EQ(update->Undo(0), std::optional<DWORD>(1));
    // The update does not count as an outbreak, so the counter item must not exist.
    EXPECT_EQ(Read(Data()).numbers.count("OB_OutbreakStatus"), 0u);
    MQClose(queue, 0);
}

TEST_F(ReactionsTest, OnDemandScanAsksTheScannerForItsDocument) {
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_OD", MQ_OPEN_CREATE, &queue), NOERROR);
    auto scan = Reaction("OnDemandScan");
    std::optional<DWORD> list = scan->Perform(u"x", nullptr);
    ASSERT_TRUE(list && *list != 0);
    const DWORD* p = static_cast<const DWORD*>(scan->Host().LockPointer(*list));
    ASSERT_NE(p, nullptr);
    // Copied out because the block is unlocked on the next line and later freed by the Undo.
    const DWORD id = p[1];
    scan->Host().UnlockPointer(*list);
    Init(Data());
    // The request must carry the id the Do returned, which ties the message to the document opened
    // below.
    EXPECT_EQ(Requests(queue), (std::vector<std::pair<WORD, DWORD>>{{0x128, id}}));
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &db), NOERROR);
    NOTEHANDLE doc = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &doc), NOERROR);
    std::map<std::string, std::string> items;
    for (const char* name : {"Form", "ConfigName", "CfServerList", "OD_DatabaseNames", "StoreSettings",
                             "OD_ScanAllAttachments", "ScheduleType"}) {
        char text[256] = {};
        NSFItemGetText(doc, name, text, sizeof text - 1);
        // A missing item becomes an empty text, and the single comparison below then shows all the
        // items at once.
        items[name] = text;
    }
    NSFNoteClose(doc);
    NSFDbClose(db);
    // The server list holds the common name, while the database names and the store settings hold
    // the full hierarchical one.
    EXPECT_EQ(items, (std::map<std::string, std::string>{
                         {"Form", "ODSConfig"},
                         {"ConfigName", "Outbreak Scan"},
                         {"CfServerList", "Srv1"},
                         {"OD_DatabaseNames", "CN=Srv1/O=Org1![NOTESDATA]/+"},
                         {"StoreSettings", "&*#CN=Srv1/O=Org1&*#[NOTESDATA]&*#1&*# &*#R&*#"},
                         {"OD_ScanAllAttachments", "A"},
                         {"ScheduleType", "1"}}));
    // Frees the list as well, so its handle is of no use after this line.
    EXPECT_EQ(scan->Undo(*list), std::optional<DWORD>(1));
    MQClose(queue, 0);
}

TEST_F(ReactionsTest, ShutDownServerStartsTheServerAgainInEachPartition) {
    auto server = Reaction("ShutDownServer");
    SetInstallation({{"No Partitions Installed", "1"}, {"PARTITION1", Data()}});
    EXPECT_EQ(server->Undo(0), std::optional<DWORD>(0)) << "no Notes Directory: nothing starts";
    testsupport::TempDir program("obnotesdir");
    // The link is called "nserver" while the reaction asks for "nserver.exe", so the start has to
    // find the one under the name of the other.
    std::filesystem::create_symlink(TALVEX_TEST_BIN_DIR "/winrt_child_showargs", program / "nserver");
    std::string second = Partition();
    // PARTITION1 is still there from the first call, as SetInstallation only adds values.
    SetInstallation(
        {{"No Partitions Installed", "2"}, {"PARTITION2", second}, {"Notes Directory", program.Path()}});
    ::setenv("SHOWARGS_FILE", "shown.txt", 1); // written in the directory it starts in
    EXPECT_EQ(server->Undo(0), std::optional<DWORD>(1));
    for (const std::string& dir : {Data(), second}) {
        // The started programs run on by themselves after the Undo has returned, so the test waits
        // for each output file.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(dir + "/shown.txt"); }))
            << dir;
        std::ifstream in(dir + "/shown.txt");
        std::string shown{std::istreambuf_iterator<char>(in), {}};
        // Only the part before "value" is compared. It shows that each partition's program got
        // that partition's notes.ini and started in its directory.
        EXPECT_EQ(shown.substr(0, shown.find("value")), "arg =" + dir + "/notes.ini\ncwd " + dir + "\n");
    }
    ::unsetenv("SHOWARGS_FILE");
}

TEST(ReactionExportsTest, EveryExportTellsAMissingArgumentBeforeABadMagic) {
    HMODULE module =
        LoadLibraryExW(u"" TALVEX_BIN_DIR_U "/vhxobact.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr);
    OutbreakModuleContext bad{};
    // The wrong magic is combined with an empty text or null caps to show which fault is reported
    // first; with a proper argument the magic is reported.
    bad.magic = 0x0BADF00D;
    OutbreakModuleCaps caps{};
    auto find = [&](const std::string& name) { return GetProcAddress(module, name.c_str()); };
    for (std::string r :
         {"BlockAll", "DATUpdate", "FAMDAM", "IncScan", "OnDemandScan", "ShutDownRouter", "ShutDownServer"}) {
        auto verify = reinterpret_cast<ObActionTextFn>(find("WizardF_Reaction_" + r + "_DataVerify"));
        auto preDo = reinterpret_cast<ObActionPreDoFn>(find("Service_Reaction_" + r + "_PreDo"));
        auto doIt = reinterpret_cast<ObActionTextFn>(find("Service_Reaction_" + r + "_Do"));
        auto undo = reinterpret_cast<ObActionUndoFn>(find("Service_Reaction_" + r + "_Undo"));
        ASSERT_TRUE(verify && preDo && doIt && undo) << r;
        EXPECT_EQ(verify(&bad, u""), OB_RESULT_MISSING_ARGUMENT) << r;
        EXPECT_EQ(verify(&bad, u"x"), OB_RESULT_BAD_MAGIC) << r;
        EXPECT_EQ(preDo(&bad, nullptr), OB_RESULT_MISSING_ARGUMENT) << r;
        EXPECT_EQ(preDo(&bad, &caps), OB_RESULT_BAD_MAGIC) << r;
        EXPECT_EQ(doIt(nullptr, u"x"), 0u) << r;
        EXPECT_EQ(doIt(&bad, u"x"), 0u) << r;
        // ShutDownServer gives 0 for either bad context, and DATUpdate gives 1 without looking at
        // it; the other reactions use the two separate codes.
        DWORD missing = r == "ShutDownServer" ? 0 : r == "DATUpdate" ? 1 : OB_RESULT_MISSING_ARGUMENT;
        DWORD magic = r == "ShutDownServer" ? 0 : r == "DATUpdate" ? 1 : OB_RESULT_BAD_MAGIC;
        // The Do result is 1 here because OnDemandScan would take 0 for a missing argument and not
        // get as far as the magic.
        EXPECT_EQ(undo(nullptr, 1), missing) << r;
        EXPECT_EQ(undo(&bad, 1), magic) << r;
    }
    OutbreakModuleContext good{};
    good.magic = OB_CONTEXT_MAGIC;
    auto preDo = reinterpret_cast<ObActionPreDoFn>(find("Service_Reaction_BlockAll_PreDo"));
    EXPECT_EQ(preDo(&good, &caps), OB_RESULT_OK);
    // The structure began zeroed and the refused calls returned before writing to it, so these
    // ones come from the accepted call.
    EXPECT_EQ(std::vector<DWORD>({caps.keepState, caps.sizeA, caps.sizeB, caps.spare5}),
              std::vector<DWORD>({1, 1, 1, 1}));
    auto undoScan = reinterpret_cast<ObActionUndoFn>(find("Service_Reaction_OnDemandScan_Undo"));
    EXPECT_EQ(undoScan(&good, 0), OB_RESULT_MISSING_ARGUMENT) << "an on-demand list of 0";
    // Belongs to none of the reactions; only its presence in the library is checked.
    EXPECT_NE(find("VHXReplicateServer"), nullptr);
    FreeLibrary(module);
}

} // namespace

// The on-access page's replace question, and what the update run then deletes.
#include "app/COnAccessPageLogic.h"
#include "app/CWConfigurationUpdate.h"
#include "cw_notes_fixture.h"
#include "testsupport/nsf_search.h"

#include <filesystem>

namespace {

// Follows one decision from the wizard page to the database. The page logic looks for an existing
// on-access configuration, asks through a callback, and records the note id and the answer in the
// shared CCWInstallation. The update run then reads that object and the settings, and deletes the
// old note or leaves it. The fixture prepares a configuration database with one old document for
// all servers, and each test checks whether it survives. Report supplies the callbacks the run
// needs.
struct Report : ICWUpdateReport {
    std::vector<std::pair<int, STATUS>> finished;
    void ProgressStep() override {}
    void OnUpdateOperationText(const std::string&) override {}
    void OnConfigurationUpdateFinished(int result, STATUS status) override {
        finished.push_back({result, status});
    }
};

class OnAccessPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(instance_.dataDir() + "/Talvex");
        ASSERT_EQ(NSFDbCreate(db_.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen(db_.c_str(), &h_), NOERROR);
        // The views carry selection formulas by form name, so the old document created below
        // belongs to the on-access view.
        View("(OnAccess)", "OASConfig");
        View("(OnDemand)", "ODSConfig");
        View("(ServerDocuments)", "VHXConfig");
        old_ = Note({{"Form", "OASConfig"},
                     {"ConfigName", "Old"},
                     {"CreatedByInstall", "1"},
                     {"IsForAllServers", "1"}});
        app_.SetDominoDirectory(TALVEX_BIN_DIR);
        app_.SetDataDirectories(instance_.dataDir());
        app_.SetServerNames("CN=Srv1/O=Org1");
        // Only the on-access option is set, which keeps the other configuration documents out of
        // the run.
        settings_.m_wOptions = CW_OPTION_ONACCESS;
    }
    void TearDown() override { NSFDbClose(h_); }
    NOTEID Note(const cwtest::Fields& fields, WORD noteClass = NOTE_CLASS_DOCUMENT) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteCreate(h_, &note);
        // The class has to be set before the note is saved, because the same helper stores both
        // documents and views.
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
        for (const auto& [name, value] : fields)
            NSFItemSetText(note, name.c_str(), value.c_str(), static_cast<WORD>(value.size()));
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    void View(const char* title, const std::string& form) {
        Note({{VIEW_TITLE_ITEM, title}, {VIEW_FORMULA_ITEM, "SELECT Form = \"" + form + "\""}},
             NOTE_CLASS_VIEW);
    }
    // Reads by the saved note id, so a new configuration document created by the run cannot be
    // mistaken for the old one.
    bool OldExists() { return testsupport::NoteItemText(db_, old_, "ConfigName") == "Old"; }

    // Must stay declared before db_, whose initializer calls dataDir(); members are initialized in
    // order of declaration.
    testsupport::TempInstance instance_;
    std::string db_ = instance_.dataDir() + "/Talvex/VHX53_Config.nsf";
    DBHANDLE h_ = NULLHANDLE;
    NOTEID old_ = 0;
    CCWInstallation app_;
    CCWSettings settings_;
    int asked_ = 0;
};

TEST_F(OnAccessPageTest, YesForAllServersReplacesTheExistingConfiguration) {
    // The comma operator counts the question and then answers yes.
    COnAccessPageLogic page(app_, settings_, [this] { return ++asked_, true; });
    page.m_nCreatedFor = 1;
    page.OnWizardNext();
    EXPECT_EQ(asked_, 1);
    EXPECT_EQ(app_.GetExistingOnAccessNoteId(), old_);
    EXPECT_TRUE(app_.ShouldReplaceExisting());
    Report report;
    // Called directly rather than started on a thread, so the database is checked only after the
    // run has returned.
    ASSERT_EQ(CW_ConfigurationUpdateThread(app_, settings_, report, 0), 0);
    EXPECT_FALSE(OldExists());
}

TEST_F(OnAccessPageTest, SwitchingBackToTheCurrentServerWithdrawsTheRequest) {
    COnAccessPageLogic page(app_, settings_, [this] { return ++asked_, true; });
    page.m_nCreatedFor = 1;
    page.OnWizardNext(); // Yes to the question
    page.m_nCreatedFor = 0;
    page.OnWizardNext(); // back, and "current server" chosen
    // The second pass must clear both the answer and the note id left by the first; otherwise the
    // run would still delete the old document.
    EXPECT_FALSE(app_.ShouldReplaceExisting());
    EXPECT_EQ(app_.GetExistingOnAccessNoteId(), 0u);
    Report report;
    ASSERT_EQ(CW_ConfigurationUpdateThread(app_, settings_, report, 0), 0);
    EXPECT_TRUE(OldExists()) << "nothing is deleted for a configuration of this server";
    EXPECT_EQ(settings_.m_nOnAccessCreatedFor, 0);
}

TEST_F(OnAccessPageTest, NoLeavesTheExistingConfiguration) {
    COnAccessPageLogic page(app_, settings_, [this] { return ++asked_, false; });
    page.m_nCreatedFor = 1;
    page.OnWizardNext();
    EXPECT_EQ(asked_, 1);
    // Answering no is enough to keep the document, whatever note id the page has found.
    EXPECT_FALSE(app_.ShouldReplaceExisting());
    Report report;
    ASSERT_EQ(CW_ConfigurationUpdateThread(app_, settings_, report, 0), 0);
    EXPECT_TRUE(OldExists());
}

} // namespace

// Mail to from QuarDesk's window on a running server: the owner is resolved in the directory, the
// quarantined file is attached, and the router delivers the memo into the owner's mail file with the
// file byte for byte; a record whose owner the directory does not know is not sent.
#include "viewers/quarantine/app/main_window.h"
#include "viewers/quarantine/mapi_mail.h"
#include "viewers/quarantine/quar_strings.h"
#include "viewers/listview/tests/quarantine_rows.h"

#include "notesrt/notesrt.h"
#include "platform/win/mapi/tests/mapi_fixture.h"
#include "testsupport/attachments.h"
#include "testsupport/gui.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"
#include "testsupport/wait.h"
#include "ui/session.h"
#include "winrt/winuser.h"

#include <QItemSelectionModel>
#include <QTest>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace quardesk;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds a directory and mail databases, starts a server whose task list is the router, and drives
// a real MainWindow whose Mail to command sends through a MapiMailSystem. SetUp works in a fixed
// order: the person's mail file and the databases first, then the server, then the quarantine
// database and the window on it. The tests select rows, run the command by id and look for its
// effects outside the window: memos read by Delivered(), messages left in the Outbox folder, and
// the message box texts gathered in asked_.
constexpr int kCmdMailTo = 32775;
// The same file as the MailFile item "mail\aadams" that SetUp writes into Alice's person document;
// the two must change together, or Delivered() would read a database the router does not deliver
// to.
constexpr const char* kAliceMail = "mail/aadams.nsf";

class MailE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        testsupport::InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.iniLines = {"ServerTasks=Router"};
        server_ = std::make_unique<testsupport::ServerInstance>(options);
        ASSERT_EQ(server_->InitRuntime("quardesk"), NOERROR);
        // A fatal assertion inside a helper leaves only the helper, so this wrapper is what stops
        // SetUp when the directory could not be made.
        ASSERT_NO_FATAL_FAILURE(mapitest::MakeDirectory());
        {
            testsupport::ScopedDb names("names.nsf");
            NOTEID alice = testsupport::FirstSelected(names.get(), "SELECT FullName = \"Alice Adams\"");
            testsupport::ScopedNote person;
            ASSERT_EQ(NSFNoteOpen(names.get(), alice, 0, person.out()), NOERROR);
            // MAXWORD as the length tells the call to measure the null-terminated text itself.
            NSFItemSetText(person.get(), "MailFile", "mail\\aadams", MAXWORD);
            ASSERT_EQ(NSFNoteUpdate(person.get(), 0), NOERROR);
        }
        fs::create_directories(server_->DataDirectory() / "mail");
        ASSERT_EQ(NSFDbCreate(kAliceMail, DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        server_->Start();
        // Waiting here keeps the router's start out of the time the tests allow for delivery.
        ASSERT_TRUE(server_->WaitForLine("Router: started", 10s)) << server_->ConsoleLog();

        talvexui::InstallMessageBoxes();
        talvexui::SetMessageBoxScript([this](const QString& text, const QString&, unsigned) {
            asked_.push_back(text.toStdString());
            return IDOK;
        });
        ::setenv("TALVEX_MAPI_SHOWFORM", "send", 1);
        path_ = dir_.Path() + "/log.mdb";
        daotest::CreateLogDatabase(path_);
        dao::CDaoDatabase db;
        db.Open(path_);
        viewertest::AddVirusRows(db, viewertest::ThreeRows());
        window_ = std::make_unique<MainWindow>(nullptr);
        // The window keeps a plain pointer, so mail_ must outlive it: mail_ is declared before
        // window_, and TearDown destroys the window first.
        window_->mail = &mail_;
        ASSERT_TRUE(window_->Document().OnOpenDocument(path_, true));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        ::unsetenv("TALVEX_MAPI_SHOWFORM");
        talvexui::SetMessageBoxScript(nullptr);
        window_.reset();
    }
    void Select(std::initializer_list<int> rows) {
        window_->List()->clearSelection();
        for (int row : rows) {
            // Select without Clear adds to the selection, so the rows accumulate over the loop;
            // Rows widens the cell at column 0 to its whole row.
            window_->List()->selectionModel()->select(window_->List()->model()->index(row, 0),
                                                      QItemSelectionModel::Select |
                                                          QItemSelectionModel::Rows);
        }
    }
    // The memos in Alice's mail file: subject and attachments of each, in note order.
    std::vector<std::pair<std::string, testsupport::AttachedFiles>> Delivered() {
        std::vector<std::pair<std::string, testsupport::AttachedFiles>> memos;
        // Opened afresh on each call, because WaitUntil calls this repeatedly while the router may
        // still be delivering.
        testsupport::ScopedDb mail(kAliceMail);
        testsupport::ForEachDocument(mail.get(), [&](NOTEHANDLE note, NOTEID) {
            memos.emplace_back(testsupport::TextsOf(note, {"Subject"})["Subject"].at(0),
                               testsupport::Attachments(note));
            return true;
        });
        return memos;
    }

    testsupport::WinInstance win_;
    std::unique_ptr<testsupport::ServerInstance> server_;
    testsupport::TempDir dir_{"quarmail"};
    testsupport::TempDir store_{"quarstore"};
    std::string path_;
    MapiMailSystem mail_;
    std::unique_ptr<MainWindow> window_;
    std::vector<std::string> asked_;
};

TEST_F(MailE2E, TheOwnerGetsTheQuarantinedFilesByteForByte) {
    // Only this test writes a profile, with the message store in store_; the logon test depends on
    // its absence.
    mapitest::WriteProfile(server_->IniPath().string(), store_.Path());
    Select({0, 1, 2}); // Alice, a person the directory lacks, Alice
    window_->OnCommand(kCmdMailTo);
    EXPECT_TRUE(asked_.empty());
    // Delivery happens in the server, so the test polls: three rows are selected and one has an
    // unknown owner, which leaves 3 - 1 = 2 memos.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Delivered().size() == 2; }, 20s))
        << server_->ConsoleLog();
    const auto rows = viewertest::ThreeRows();
    const std::string subject = LoadQuarString(kIdsMailSubject);
    auto memos = Delivered();
    // The memos may arrive in either order, so they are sorted by the name of their first
    // attachment: "invoice.exe" comes before "it's.txt" because 'n' is less than 't', which puts
    // row 0 first and row 2 second.
    std::sort(memos.begin(), memos.end(),
              [](const auto& a, const auto& b) { return a.second.at(0).first < b.second.at(0).first; });
    EXPECT_EQ(memos[0].first, subject);
    EXPECT_TRUE(testsupport::SameFiles(memos[0].second, {{"invoice.exe", rows[0].content}}));
    EXPECT_EQ(memos[1].first, subject);
    EXPECT_TRUE(testsupport::SameFiles(memos[1].second, {{"it's.txt", rows[2].content}}));
    // Dan Dale's message has nobody to go to and stays in the Outbox for the user.
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(store_.Path() + "/Outbox")) {
        auto message = winmapi::ReadMessageFile(entry.path().string());
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->recipients.empty());
        ++left;
    }
    EXPECT_EQ(left, 1u);
}

TEST_F(MailE2E, WithoutAMailProfileTheLogonMessageShowsAndNothingIsSent) {
    Select({0});
    window_->OnCommand(kCmdMailTo);
    EXPECT_EQ(asked_, std::vector<std::string>{LoadQuarString(kIdsLogonFailed)});
    // SetUp created mail.box, so it can be opened though nothing was mailed; a note id of 0 means
    // that no note was found.
    testsupport::ScopedDb box("mail.box");
    EXPECT_EQ(testsupport::FirstSelected(box.get(), ""), 0u);
}

} // namespace

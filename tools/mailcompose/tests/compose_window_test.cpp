// The compose window offscreen: its fields filled from the message, Send through the button, and a
// screenshot.
#include "tools/mailcompose/compose_window.h"

#include "platform/win/mapi/tests/mapi_fixture.h"
#include "testsupport/gui.h"
#include "testsupport/nsf_search.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

namespace {

using namespace winmapi;

class ComposeWindowTest : public mapitest::MapiFixture {};

TEST_F(ComposeWindowTest, ShowsTheMessageAndSendsItWithTheButton) {
    // Comes before the window is made, because Qt widgets need an application object.
    testsupport::gui::App();
    auto session = Logon();
    ASSERT_TRUE(session);
    MessageData data;
    data.props = {
        {PR_SUBJECT, std::string("Message from administrator - your document has been released from "
                                 "quarantine.")},
        {PR_BODY, std::string("This mail message contains the quarantined document")},
        {PR_DELETE_AFTER_SUBMIT, int32_t{1}}};
    // The To field will show just this display name, so Send finds the stored entry again and the
    // test needs no lookup in the address book.
    data.recipients = {{{PR_DISPLAY_NAME, std::string("Alice Adams/Org1")},
                        {PR_EMAIL_ADDRESS, std::string("CN=Alice Adams/O=Org1")}}};
    data.attachments = {
        {{PR_ATTACH_FILENAME, std::string("invoice.doc")}, {PR_ATTACH_DATA_BIN, Bytes(5000, 7)}}};
    const std::string path = store_.Path() + "/Outbox/w.msg";
    ASSERT_TRUE(WriteMessageFile(path, data));
    auto form = mailcompose::ComposeForm::Load(path);
    ASSERT_TRUE(form);
    // The window takes the form over, so form is not used after this line. The session is declared
    // earlier and so is destroyed after the window that refers to it.
    mailcompose::ComposeWindow window(std::move(*form), *session);
    window.show();
    // The screenshot and the click below need a window that is really on show.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.To()->text(), "Alice Adams/Org1");
    EXPECT_EQ(window.BodyField()->toPlainText(), "This mail message contains the quarantined document");
    ASSERT_EQ(window.AttachmentList()->count(), 1);
    // 5000 bytes round up to whole kilobytes: (5000 + 1023) / 1024 = 5.
    EXPECT_EQ(window.AttachmentList()->item(0)->text(), "invoice.doc  (5 KB)");
    const std::string shot = testsupport::gui::Screenshot(&window, "mailcompose");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot))));

    // The button is found by the object name the constructor gave it. The click runs Send before
    // it returns, so the result can be checked on the next line, and a failure prints the reason
    // kept by the window.
    QTest::mouseClick(window.findChild<QPushButton*>("send"), Qt::LeftButton);
    EXPECT_EQ(window.result(), QDialog::Accepted) << window.Problem().toStdString();
    EXPECT_FALSE(std::filesystem::exists(path));
    testsupport::ScopedDb box("mail.box");
    NOTEID id = testsupport::FirstSelected(box.get(), "SELECT Form = \"Memo\"");
    ASSERT_NE(id, 0u);
    testsupport::ScopedNote memo;
    ASSERT_EQ(NSFNoteOpen(box.get(), id, 0, memo.out()), NOERROR);
    // The subject has gone from the file into the edit field, back through Send and on to
    // mail.box, and must come out unchanged.
    EXPECT_EQ(testsupport::TextsOf(memo.get(), {"Subject"})["Subject"],
              std::vector<std::string>{"Message from administrator - your document has been released from "
                                       "quarantine."});
}

} // namespace

// The compose form on a message of the Outbox: the fields as saved, names typed anew resolved
// before anything is sent, a failure that keeps the message as it was, and Discard.
#include "tools/mailcompose/compose_form.h"

#include "platform/win/mapi/tests/mapi_fixture.h"
#include "testsupport/nsf_search.h"

#include <filesystem>

namespace {

using namespace winmapi;
using mailcompose::ComposeForm;
namespace fs = std::filesystem;

class ComposeFormTest : public mapitest::MapiFixture {
  protected:
    // A saved message to Alice with one attachment of 3000 bytes.
    std::string SavedMessage() {
        MessageData data;
        data.props = {{PR_SUBJECT, std::string("Released")},
                      {PR_BODY, std::string("Here it is.")},
                      {PR_DELETE_AFTER_SUBMIT, int32_t{1}}};
        // The address is stored beside the display name, so a test can tell that an unchanged
        // recipient was sent with its saved entry.
        data.recipients = {{{PR_DISPLAY_NAME, std::string("Alice Adams/Org1")},
                            {PR_EMAIL_ADDRESS, std::string("CN=Alice Adams/O=Org1")},
                            {PR_RECIPIENT_TYPE, int32_t{1}}}};
        data.attachments = {
            {{PR_ATTACH_FILENAME, std::string("report.doc")}, {PR_ATTACH_DATA_BIN, Bytes(3000, 0x41)}}};
        const std::string path = store_.Path() + "/Outbox/1.msg";
        EXPECT_TRUE(WriteMessageFile(path, data));
        return path;
    }
    // Reads the recipients of the first memo in mail.box, the place where a submitted message
    // arrives. An empty result means that no memo is there, which the failure test takes as proof
    // that nothing was sent.
    std::vector<std::string> Recipients() {
        testsupport::ScopedDb box("mail.box");
        NOTEID id = testsupport::FirstSelected(box.get(), "SELECT Form = \"Memo\"");
        if (id == 0)
            return {};
        testsupport::ScopedNote memo;
        NSFNoteOpen(box.get(), id, 0, memo.out());
        return testsupport::TextsOf(memo.get(), {MAIL_RECIPIENTS_ITEM})[MAIL_RECIPIENTS_ITEM];
    }
};

TEST(SplitNames, TakesSemicolonsAndCommasAndDropsBlanks) {
    // The text splits into five pieces: the two names, an empty one between the commas, a blank
    // one before the last semicolon and an empty one after it. Only the names are left, trimmed.
    EXPECT_EQ(mailcompose::SplitNames(" Alice Adams ;Bob Brown,, ;"),
              (std::vector<std::string>{"Alice Adams", "Bob Brown"}));
    EXPECT_TRUE(mailcompose::SplitNames(" ; ").empty());
}

TEST_F(ComposeFormTest, ShowsTheSavedFieldsAndSendsToTheNamesAsEdited) {
    auto session = Logon();
    ASSERT_TRUE(session);
    auto form = ComposeForm::Load(SavedMessage());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->ToText(), "Alice Adams/Org1");
    EXPECT_EQ(form->Subject(), "Released");
    EXPECT_EQ(form->Body(), "Here it is.");
    ASSERT_EQ(form->Attachments().size(), 1u);
    EXPECT_EQ(form->Attachments()[0].name, "report.doc");
    EXPECT_EQ(form->Attachments()[0].size, 3000u);
    std::string problem;
    // This covers both ways a name can go: "Alice Adams/Org1" equals a stored display name and
    // keeps its entry, while "bob" is new and is resolved to Bob Brown in the address book.
    ASSERT_EQ(form->Send(*session, form->ToText() + "; bob", "Released again", "Body", &problem), S_OK)
        << problem;
    EXPECT_EQ(Recipients(), (std::vector<std::string>{"CN=Alice Adams/O=Org1", "CN=Bob Brown/O=Org1"}));
    // A message that was submitted no longer has its file in the Outbox.
    EXPECT_FALSE(fs::exists(form->Path()));
}

TEST_F(ComposeFormTest, AnUnknownOrCancelledNameSendsNothingAndKeepsTheMessage) {
    auto session = Logon();
    ASSERT_TRUE(session);
    const std::string path = SavedMessage();
    auto form = ComposeForm::Load(path);
    ASSERT_TRUE(form);
    std::string problem;
    // The first name is good and the second unknown: one unresolved name stops the whole send,
    // also for the recipients already found.
    EXPECT_EQ(form->Send(*session, "Alice Adams/Org1; Zed Zorn", "changed", "changed", &problem),
              MAPI_E_NOT_FOUND);
    EXPECT_EQ(problem, "\"Zed Zorn\" is not in the address book.");
    // Answers -1, as the compose window does when its dialog is cancelled, so the ambiguous "A"
    // ends as a cancel and not as an unknown name.
    session->SetNameChooser([](const std::string&, const std::vector<std::string>&) { return -1; });
    EXPECT_EQ(form->Send(*session, "A", "changed", "changed", &problem), MAPI_E_USER_CANCEL);
    // Splits into no name at all, so Send refuses it before it comes to the address book.
    EXPECT_EQ(form->Send(*session, " ; ", "changed", "changed", &problem), MAPI_E_INVALID_PARAMETER);
    EXPECT_TRUE(Recipients().empty());
    // Read from the disk again, not from the form, to show that the three failed sends wrote none
    // of the changed text to the file.
    auto kept = ReadMessageFile(path);
    ASSERT_TRUE(kept);
    EXPECT_EQ(PropText(kept->props, PR_SUBJECT), "Released");
    EXPECT_TRUE(form->Discard());
    EXPECT_FALSE(fs::exists(path));
}

} // namespace

// A session from the mail profile: the logon, a message written into the Outbox with its recipient
// and an attachment written through a stream, the address book's resolution, and sending into
// mail.box.
#include "mapi_fixture.h"

#include "testsupport/attachments.h"
#include "testsupport/nsf_search.h"

#include <filesystem>

namespace {

using namespace winmapi;
using mapitest::MapiFixture;
namespace fs = std::filesystem;

// Drives a session the way a mail client would: log on, create a message in the Outbox, resolve
// the recipient, stream in an attachment, save, and send. Compose does the steps up to the save
// and hands back the open message; the tests then inspect its file, or pass it through PrepareForm
// and ShowForm and look for the memo in mail.box. Registry, directory and store come from
// MapiFixture. Each test logs on for itself.
Bytes Pattern(size_t size) {
    std::string text = testsupport::PatternBytes(size);
    return Bytes(text.begin(), text.end());
}

// Writes the bytes through the attachment's data stream as a caller copying a memory stream does.
void WriteThroughStream(Attach& attach, const Bytes& bytes) {
    IStream* source = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &source), S_OK);
    ULONG written = 0;
    source->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    // Writing left the position at the end, and CopyTo reads from the current position, so without
    // this seek nothing would be copied.
    LARGE_INTEGER start{};
    source->Seek(start, STREAM_SEEK_SET, nullptr);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(attach.OpenProperty(PR_ATTACH_DATA_BIN, IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &unknown),
              S_OK);
    // The largest possible count asks for everything up to the end of the source.
    ULARGE_INTEGER all;
    all.QuadPart = ~0ull;
    EXPECT_EQ(source->CopyTo(static_cast<IStream*>(unknown), all, nullptr, nullptr), S_OK);
    // The caller owns both streams. The attachment's stream is let go here, before Compose saves
    // the attachment.
    unknown->Release();
    source->Release();
}

// Adds the message that the sending and storing tests share. Its checks are EXPECTs, so a failing
// step is reported and the next one still runs.
class SessionTest : public MapiFixture {
  protected:
    // A message in the Outbox to the name, with one attachment, saved.
    std::unique_ptr<Message> Compose(Session& session, const std::string& to, const std::string& fileName,
                                     const Bytes& content) {
        EntryId storeId, outboxId;
        // Store and folder are closed when Compose returns, while the message is used on by the
        // tests; it must therefore not depend on them staying open.
        std::unique_ptr<MsgStore> store;
        std::unique_ptr<Folder> outbox;
        EXPECT_EQ(session.DefaultStoreId(&storeId), S_OK);
        EXPECT_EQ(session.OpenMsgStore(0, storeId, MDB_WRITE | MAPI_DEFERRED_ERRORS, &store), S_OK);
        EXPECT_EQ(store->OutboxId(&outboxId), S_OK);
        EXPECT_EQ(session.OpenFolder(outboxId, MAPI_MODIFY, &outbox), S_OK);
        std::unique_ptr<Message> message;
        EXPECT_EQ(outbox->CreateMessage(&message), S_OK);
        EXPECT_EQ(message->SetProps({{PR_SUBJECT, std::string("Released")},
                                     {PR_MESSAGE_CLASS, std::string("IPM.Note")},
                                     {PR_BODY, std::string("The file you asked for.")},
                                     {PR_DELETE_AFTER_SUBMIT, int32_t{1}}}),
                  S_OK);
        std::unique_ptr<AddrBook> book;
        EXPECT_EQ(session.OpenAddressBook(0, AB_NO_DIALOG, &book), S_OK);
        // The entry starts with the typed name alone. ResolveName fills in the address in the same
        // entry, and the recipient type is added afterwards, so the complete row reaches
        // ModifyRecipients.
        AdrList list{{{PR_DISPLAY_NAME, to}}};
        EXPECT_EQ(book->ResolveName(0, MAPI_DIALOG, nullptr, &list), S_OK);
        list[0].push_back({PR_RECIPIENT_TYPE, int32_t(MAPI_TO)});
        EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD, list), S_OK);
        std::unique_ptr<Attach> attach;
        EXPECT_EQ(message->CreateAttach(&attach), S_OK);
        EXPECT_EQ(attach->SetProps({{PR_ATTACH_METHOD, int32_t(ATTACH_BY_VALUE)},
                                    {PR_RENDERING_POSITION, int32_t(-1)},
                                    {PR_ATTACH_FILENAME, fileName}}),
                  S_OK);
        // The order matters: the bytes go in first, then the attachment is saved into the message,
        // and the message's own save writes the whole to the Outbox.
        WriteThroughStream(*attach, content);
        EXPECT_EQ(attach->SaveChanges(0), S_OK);
        EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        return message;
    }
};

TEST_F(SessionTest, WithoutAProfileOrItsInstanceTheLogonFails) {
    std::unique_ptr<Session> session;
    HKEY profiles = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, MAPI_PROFILES_KEY, 0, KEY_ALL_ACCESS, &profiles),
              ERROR_SUCCESS);
    // A null profile name means the default one, so without this value the logon has no profile to
    // choose.
    RegDeleteValueA(profiles, "DefaultProfile");
    RegCloseKey(profiles);
    EXPECT_EQ(Session::Logon(0, nullptr, MAPI_LOGON_UI | MAPI_NO_MAIL, &session), MAPI_E_LOGON_FAILED);
    // Puts the default profile back but names an ini file that does not exist, so this failure
    // comes from the instance and not from the profile.
    mapitest::WriteProfile(instance_.dataDir() + "/missing.ini", store_.Path());
    EXPECT_EQ(Session::Logon(0, nullptr, MAPI_LOGON_UI | MAPI_NO_MAIL, &session), MAPI_E_LOGON_FAILED);
    EXPECT_FALSE(session);
    mapitest::WriteProfile(instance_.iniPath(), store_.Path());
    // The profile is valid again at this point; only the requested name is unknown.
    EXPECT_EQ(Session::Logon(0, "Another", MAPI_LOGON_UI | MAPI_NO_MAIL, &session), MAPI_E_LOGON_FAILED);
    EXPECT_EQ(Session::Logon(0, nullptr, MAPI_LOGON_UI | MAPI_NO_MAIL, &session), S_OK);
    // The fixture makes only the store directory, so the Outbox below it shows what the logon
    // prepared.
    EXPECT_TRUE(fs::is_directory(store_.Path() + "/Outbox"));
}

TEST_F(SessionTest, AMessageLiesInTheOutboxWithItsRecipientAndTheAttachmentsBytes) {
    auto session = Logon();
    ASSERT_TRUE(session);
    const Bytes content = Pattern(300000);
    // The directory parts in the name are deliberate: the stored message keeps them as given, and
    // they are cut off only when the message is sent.
    auto message = Compose(*session, "Alice Adams", "..\\quarantine\\report.doc", content);
    ASSERT_TRUE(fs::is_regular_file(message->Path()));
    EXPECT_EQ(fs::path(message->Path()).parent_path(), fs::path(store_.Path() + "/Outbox"));
    std::optional<MessageData> stored = ReadMessageFile(message->Path());
    ASSERT_TRUE(stored);
    EXPECT_EQ(PropText(stored->props, PR_SUBJECT), "Released");
    ASSERT_EQ(stored->recipients.size(), 1u);
    // Compose passed only the display name, so the full address here is the work of ResolveName.
    EXPECT_EQ(PropText(stored->recipients[0], PR_EMAIL_ADDRESS), "CN=Alice Adams/O=Org1");
    EXPECT_EQ(std::get<int32_t>(FindProp(stored->recipients[0], PR_RECIPIENT_TYPE)->value), 1);
    ASSERT_EQ(stored->attachments.size(), 1u);
    EXPECT_EQ(PropText(stored->attachments[0], PR_ATTACH_FILENAME), "..\\quarantine\\report.doc");
    EXPECT_EQ(std::get<Bytes>(FindProp(stored->attachments[0], PR_ATTACH_DATA_BIN)->value), content);

    PropRow values;
    // Compose set only the last of these four properties; the message has to supply the other
    // three itself for the result to be S_OK.
    EXPECT_EQ(message->GetProps({PR_MESSAGE_STATUS, PR_MESSAGE_FLAGS, PR_ACCESS, PR_MESSAGE_CLASS}, &values),
              S_OK);
    EXPECT_EQ(PropText(values, PR_MESSAGE_CLASS), "IPM.Note");
    // One tag that is set and one that is not: the call gives a warning instead of failing as a
    // whole.
    EXPECT_EQ(message->GetProps({PR_SUBJECT, 0x00420003}, &values), MAPI_W_ERRORS_RETURNED);
    // A long under a text tag is refused, and the next check shows that the old subject survived
    // the refused call.
    EXPECT_EQ(message->SetProps({{PR_SUBJECT, int32_t{1}}}), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(PropText(message->Data().props, PR_SUBJECT), "Released");
}

TEST_F(SessionTest, TheAddressBookResolvesPeopleAndGroupsAndAsksWhenANameIsAmbiguous) {
    auto session = Logon();
    ASSERT_TRUE(session);
    std::vector<std::string> offered;
    int answer = 1;
    // Both variables are captured by reference, so the test can read what was offered and change
    // the answer later without a new chooser. The answer is an index from zero: 1 picks the second
    // name.
    session->SetNameChooser([&](const std::string&, const std::vector<std::string>& names) {
        offered = names;
        return answer;
    });
    std::unique_ptr<AddrBook> book;
    ASSERT_EQ(session->OpenAddressBook(0, AB_NO_DIALOG, &book), S_OK);
    // A null address marks the cases that must fail. The name A fits both Alice and Albert:
    // without MAPI_DIALOG that is an error, with it the chooser's answer 1 selects Albert Ames.
    struct Case {
        const char* typed;
        ULONG flags;
        HRESULT result;
        const char* address;
    } cases[] = {
        {"Alice Adams", MAPI_DIALOG, S_OK, "CN=Alice Adams/O=Org1"},
        {"alice adams", MAPI_DIALOG, S_OK, "CN=Alice Adams/O=Org1"},
        {"CN=Alice Adams/O=Org1", MAPI_DIALOG, S_OK, "CN=Alice Adams/O=Org1"},
        {"Alice Adams/Org1@Org1", MAPI_DIALOG, S_OK, "CN=Alice Adams/O=Org1"},
        {"Bob Brown", 0, S_OK, "CN=Bob Brown/O=Org1"},
        {"brown", 0, S_OK, "CN=Bob Brown/O=Org1"},
        {"Virus Lab", 0, S_OK, "Virus Lab"},
        {"A", 0, MAPI_E_AMBIGUOUS_RECIP, nullptr},
        {"A", MAPI_DIALOG, S_OK, "CN=Albert Ames/O=Org1"},
        {"Zed Zorn", MAPI_DIALOG, MAPI_E_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        AdrList list{{{PR_DISPLAY_NAME, std::string(c.typed)}}};
        EXPECT_EQ(book->ResolveName(0, c.flags, nullptr, &list), c.result) << c.typed;
        if (c.address) {
            EXPECT_EQ(PropText(list[0], PR_EMAIL_ADDRESS), c.address) << c.typed;
        }
    }
    // Still the list from the ambiguous A. The unknown name after it also allowed a dialog but did
    // not replace the list, so no question was asked for it.
    EXPECT_EQ(offered, (std::vector<std::string>{"Alice Adams/Org1", "Albert Ames/Org1"}));
    // A negative answer stands for closing the dialog without a choice. Al begins both Alice and
    // Albert, so the chooser is asked again.
    answer = -1;
    AdrList list{{{PR_DISPLAY_NAME, std::string("Al")}}};
    EXPECT_EQ(book->ResolveName(0, MAPI_DIALOG, nullptr, &list), MAPI_E_USER_CANCEL);
    EXPECT_EQ(PropText(list[0], PR_DISPLAY_NAME), "Al"); // the entry stays as typed
}

TEST_F(SessionTest, SendingPutsAMemoIntoMailBoxWithTheAttachmentUnderItsOwnNameOnly) {
    auto session = Logon();
    ASSERT_TRUE(session);
    // In this mode ShowForm submits the message itself, so no compose program is started.
    session->SetFormMode(FormMode::Send);
    // The size is 2097169 bytes, above the 1048576 at which WriteMemo updates the note inside its
    // attachment loop, so this test takes that path.
    const Bytes content = Pattern(2 * 1024 * 1024 + 17); // beyond what an attachment reads at once
    auto message = Compose(*session, "Alice Adams", "..\\..\\quarantine\\report.doc", content);
    EntryId storeId, outboxId;
    std::unique_ptr<MsgStore> store;
    std::unique_ptr<Folder> outbox;
    // The results go unchecked here because Compose has just checked the same calls.
    session->DefaultStoreId(&storeId);
    session->OpenMsgStore(0, storeId, MDB_WRITE, &store);
    store->OutboxId(&outboxId);
    session->OpenFolder(outboxId, MAPI_MODIFY, &outbox);
    ULONG token = 0;
    ASSERT_EQ(session->PrepareForm(*message, &token), S_OK);
    ASSERT_EQ(session->ShowForm(0, *store, *outbox, token, MAPI_NEW_MESSAGE, 0, 0, 0x3F, "IPM.Note"), S_OK);
    EXPECT_FALSE(fs::exists(message->Path())); // deleted after its submission

    testsupport::ScopedDb box("mail.box");
    // The box was created empty by the fixture, so the first memo found is the one just sent.
    NOTEID id = testsupport::FirstSelected(box.get(), "SELECT Form = \"Memo\"");
    ASSERT_NE(id, 0u);
    testsupport::ScopedNote memo;
    ASSERT_EQ(NSFNoteOpen(box.get(), id, 0, memo.out()), NOERROR);
    char text[256] = {};
    NSFItemGetText(memo.get(), "Subject", text, sizeof text);
    EXPECT_STREQ(text, "Released");
    NSFItemGetText(memo.get(), "From", text, sizeof text);
    EXPECT_STREQ(text, "CN=Quentin Admin/O=Org1");
    NSFItemGetTextListEntry(memo.get(), MAIL_RECIPIENTS_ITEM, 0, text, sizeof text);
    EXPECT_STREQ(text, "CN=Alice Adams/O=Org1");
    const std::string bytes(content.begin(), content.end());
    // Only the part after the last backslash is left of the name, and the content must match byte
    // for byte.
    EXPECT_TRUE(testsupport::SameFiles(testsupport::Attachments(memo.get()), {{"report.doc", bytes}}));
}

TEST_F(SessionTest, AMessageWithoutRecipientsIsNotSentAndStaysInTheOutbox) {
    auto session = Logon();
    ASSERT_TRUE(session);
    EntryId storeId, outboxId;
    std::unique_ptr<MsgStore> store;
    std::unique_ptr<Folder> outbox;
    session->DefaultStoreId(&storeId);
    session->OpenMsgStore(0, storeId, MDB_WRITE, &store);
    store->OutboxId(&outboxId);
    session->OpenFolder(outboxId, MAPI_MODIFY, &outbox);
    std::unique_ptr<Message> message;
    outbox->CreateMessage(&message);
    // Deletion after sending is requested on purpose: the file can then survive only because the
    // submission stopped before that step.
    message->SetProps({{PR_SUBJECT, std::string("nobody")}, {PR_DELETE_AFTER_SUBMIT, int32_t{1}}});
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    // Called directly, without a form, so the result is that of the submission alone.
    EXPECT_EQ(SubmitMessage(session->GetProfile(), message->Path()), MAPI_E_INVALID_PARAMETER);
    EXPECT_TRUE(fs::exists(message->Path()));
}

} // namespace

/*
 * Carries out the mail steps through MAPI: logging on, creating an Outbox message, then filling,
 * saving and showing it. Logon initializes MAPI and hands the session to an object whose
 * destructor undoes both. That session opens the default store and its Outbox for each new
 * message, and the message keeps both because the compose form needs them at the end. Messages
 * hold only a reference to the session, so they must be destroyed before it. Recipients and
 * attachments have to be added before the message is saved and shown.
 */
#include "viewers/quarantine/mapi_mail.h"

namespace quardesk {
namespace {

using namespace winmapi;

class MapiMailMessage : public MailMessage {
  public:
    MapiMailMessage(Session& session, std::shared_ptr<MsgStore> store, std::shared_ptr<Folder> outbox,
                    std::unique_ptr<Message> message)
        : session_(session), store_(std::move(store)), outbox_(std::move(outbox)),
          message_(std::move(message)) {}

    void SetMessageProps(const std::string& subject, const std::string& messageClass,
                         const std::string& body) override {
        message_->SetProps({{PR_SUBJECT, subject},
                            {PR_MESSAGE_CLASS, messageClass},
                            {PR_BODY, body},
                            {PR_DELETE_AFTER_SUBMIT, int32_t{1}}});
    }

    bool AddRecipient(const std::string& name) override {
        std::unique_ptr<AddrBook> book;
        if (FAILED(session_.OpenAddressBook(0, AB_NO_DIALOG, &book)))
            return false;
        // The list holds one entry with just the display name. ResolveName completes that entry in
        // place, and the recipient type is added afterwards so that ModifyRecipients gets the
        // resolved entry with its type.
        AdrList list{{{PR_DISPLAY_NAME, name}}};
        if (FAILED(book->ResolveName(0, MAPI_DIALOG, nullptr, &list)))
            return false;
        list[0].push_back({PR_RECIPIENT_TYPE, int32_t(MAPI_TO)});
        return SUCCEEDED(message_->ModifyRecipients(MODRECIP_ADD, list));
    }

    bool Attach(const std::string& fileName, const dao::Bytes& content) override {
        IStream* memory = nullptr;
        // TRUE ties the memory block to the stream, so the last Release frees it.
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &memory)))
            return false;
        ULONG written = 0;
        // From here each step runs only while ok is true, instead of returning early, so that the
        // single Release of the memory stream below is always reached. Comparing with the full
        // size also rejects content whose length does not fit in a ULONG.
        bool ok = SUCCEEDED(memory->Write(content.data(), static_cast<ULONG>(content.size()), &written)) &&
                  written == content.size();
        std::unique_ptr<winmapi::Attach> attach;
        ok = ok && SUCCEEDED(message_->CreateAttach(&attach)) &&
             SUCCEEDED(attach->SetProps({{PR_ATTACH_METHOD, int32_t(ATTACH_BY_VALUE)},
                                         {PR_RENDERING_POSITION, int32_t(-1)},
                                         {PR_ATTACH_FILENAME, fileName}}));
        IUnknown* data = nullptr;
        LARGE_INTEGER start{};
        // Writing left the position at the end of the stream; without the seek back to the start,
        // CopyTo would find nothing to copy.
        ok = ok && SUCCEEDED(memory->Seek(start, STREAM_SEEK_SET, nullptr)) &&
             SUCCEEDED(
                 attach->OpenProperty(PR_ATTACH_DATA_BIN, IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &data));
        if (ok) {
            ULARGE_INTEGER all;
            // The largest possible count makes CopyTo run to the end of the stream.
            all.QuadPart = ~0ull;
            ok = SUCCEEDED(memory->CopyTo(static_cast<IStream*>(data), all, nullptr, nullptr));
            data->Release();
        }
        memory->Release();
        // This commits the attachment to the open message only; it reaches the store when
        // SaveAndShow saves the message itself.
        return ok && SUCCEEDED(attach->SaveChanges(0));
    }

    bool SaveAndShow() override {
        // The message must stay open for writing, because its properties are read and the form is
        // prepared from it right after the save.
        if (FAILED(message_->SaveChanges(KEEP_OPEN_READWRITE)))
            return false;
        PropRow values;
        if (message_->GetProps({PR_MESSAGE_STATUS, PR_MESSAGE_FLAGS, PR_ACCESS, PR_MESSAGE_CLASS}, &values) !=
            S_OK)
            return false; // a warning is no success either
        ULONG token = 0;
        if (FAILED(session_.PrepareForm(*message_, &token)))
            return false;
        // The indexes follow the order of the tags requested above: 0 is the status, 1 the flags,
        // 2 the access. Changing that list means changing these numbers. A property that did not
        // come back as an int32_t makes std::get throw, which MailQuarantinedItem turns into
        // false.
        auto number = [&](size_t i) { return static_cast<ULONG>(std::get<int32_t>(values[i].value)); };
        return SUCCEEDED(session_.ShowForm(0, *store_, *outbox_, token, MAPI_NEW_MESSAGE, number(0),
                                           number(1), number(2), PropText(values, PR_MESSAGE_CLASS)));
    }

  private:
    Session& session_;
    std::shared_ptr<MsgStore> store_;
    std::shared_ptr<Folder> outbox_;
    std::unique_ptr<Message> message_;
};

class MapiMailSession : public MailSession {
  public:
    explicit MapiMailSession(std::unique_ptr<Session> session) : session_(std::move(session)) {}
    ~MapiMailSession() override {
        // The session has to be released while MAPI is still initialized. Members are destroyed
        // only after the destructor body, so it is reset by hand first.
        session_.reset();
        MAPIUninitialize();
    }

    std::unique_ptr<MailMessage> CreateMessage() override {
        EntryId storeId, outboxId;
        std::unique_ptr<MsgStore> store;
        std::unique_ptr<Folder> outbox;
        std::unique_ptr<Message> message;
        // Each step needs what the one before it delivered, and the chain stops at the first
        // failure; the smart pointers then release whatever was already opened. With deferred
        // errors, a problem with the store may only show up in a later call.
        if (FAILED(session_->DefaultStoreId(&storeId)) ||
            FAILED(session_->OpenMsgStore(0, storeId, MDB_WRITE | MAPI_DEFERRED_ERRORS, &store)) ||
            FAILED(store->OutboxId(&outboxId)) ||
            FAILED(session_->OpenFolder(outboxId, MAPI_MODIFY, &outbox)) ||
            FAILED(outbox->CreateMessage(&message)))
            return nullptr;
        return std::make_unique<MapiMailMessage>(*session_, std::move(store), std::move(outbox),
                                                 std::move(message));
    }

  private:
    std::unique_ptr<Session> session_;
};

} // namespace

std::unique_ptr<MailSession> MapiMailSystem::Logon() {
    if (FAILED(MAPIInitialize(nullptr)))
        return nullptr;
    std::unique_ptr<Session> session;
    if (FAILED(Session::Logon(0, nullptr, MAPI_LOGON_UI | MAPI_NO_MAIL, &session))) {
        // Every successful MAPIInitialize needs one matching call: here when the logon fails,
        // otherwise in the session's destructor.
        MAPIUninitialize();
        return nullptr;
    }
    session->SetNameChooser(chooser_);
    return std::make_unique<MapiMailSession>(std::move(session));
}

} // namespace quardesk

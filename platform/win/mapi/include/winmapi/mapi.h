// The mail client's programming interface over the groupware instance: a session from the user's
// mail profile, the message store whose Outbox holds the messages being written, the address book of
// the instance's directory, attachments written through streams, and the compose form that sends a
// message into the instance's mail.box for the router.
//
// The mail profile lies in HKEY_CURRENT_USER under MAPI_PROFILES_KEY: the value "DefaultProfile"
// names the profile, whose subkey holds "NotesIni" (the instance), "UserName" (the sender) and,
// optionally, "StoreDirectory" (else "Talvex Mail\<profile>" in the user's documents folder).
#pragma once
#include "winmapi/message_file.h"
#include "winmapi/props.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#define MAPI_PROFILES_KEY "Software\\Talvex\\Mail\\Profiles"

namespace winmapi {

constexpr HRESULT MAPI_E_CALL_FAILED = static_cast<HRESULT>(0x80004005),
                  MAPI_E_NO_ACCESS = static_cast<HRESULT>(0x80070005),
                  MAPI_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057),
                  MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010F),
                  MAPI_E_LOGON_FAILED = static_cast<HRESULT>(0x80040111),
                  MAPI_E_USER_CANCEL = static_cast<HRESULT>(0x80040113),
                  MAPI_E_AMBIGUOUS_RECIP = static_cast<HRESULT>(0x80040700),
                  MAPI_W_ERRORS_RETURNED = static_cast<HRESULT>(0x00040380);

constexpr ULONG MAPI_LOGON_UI = 0x1, MAPI_NO_MAIL = 0x8000, MDB_WRITE = 0x4, MAPI_DEFERRED_ERRORS = 0x8,
                MAPI_MODIFY = 0x1, MAPI_CREATE = 0x2, AB_NO_DIALOG = 0x1, MAPI_DIALOG = 0x8,
                MODRECIP_ADD = 0x2, MAPI_TO = 1, ATTACH_BY_VALUE = 1, KEEP_OPEN_READWRITE = 0x4,
                MAPI_NEW_MESSAGE = 0x1;

// How ShowForm shows a message: the compose window, or sent at once without one (the environment's
// TALVEX_MAPI_SHOWFORM=send, for scripted runs).
enum class FormMode { Window, Send };

struct Profile {
    std::string name;
    std::string notesIni;
    std::string userName;
    std::string storeDirectory;
    std::string OutboxDirectory() const { return storeDirectory + "/Outbox"; }
};

// The default profile of HKEY_CURRENT_USER; MAPI_E_LOGON_FAILED when there is none or it names no
// instance.  The store directory is made.
HRESULT ReadDefaultProfile(Profile* profile);

// Picks one of several names the address book found for one typed name: its index, -1 to cancel.
using NameChooser = std::function<int(const std::string& typed, const std::vector<std::string>& names)>;

class Message;

class Attach {
  public:
    HRESULT SetProps(const PropRow& values);
    // PR_ATTACH_DATA_BIN as a stream (IID_IStream, MAPI_CREATE|MAPI_MODIFY); the caller releases it.
    // What it holds at SaveChanges is the attachment's data.
    HRESULT OpenProperty(ULONG tag, REFIID iid, ULONG options, ULONG flags, IUnknown** stream);
    HRESULT SaveChanges(ULONG flags);
    ~Attach();

  private:
    friend class Message;
    explicit Attach(Message& message) : message_(message) {}
    Message& message_;
    PropRow props_;
    IStream* data_ = nullptr;
};

class Message {
  public:
    HRESULT SetProps(const PropRow& values);
    // The values of the tags, in their order; MAPI_W_ERRORS_RETURNED when one has none (its value is
    // then a PT_LONG with the tag's id).
    HRESULT GetProps(const std::vector<ULONG>& tags, PropRow* values) const;
    HRESULT ModifyRecipients(ULONG flags, const AdrList& entries);
    HRESULT CreateAttach(std::unique_ptr<Attach>* attach);
    // Writes the message into its folder.
    HRESULT SaveChanges(ULONG flags);
    const MessageData& Data() const { return data_; }
    const std::string& Path() const { return path_; }

  private:
    friend class Folder;
    friend class Attach;
    explicit Message(std::string path) : path_(std::move(path)) {}
    std::string path_;
    MessageData data_;
};

class Folder {
  public:
    HRESULT CreateMessage(std::unique_ptr<Message>* message);
    const std::string& Directory() const { return directory_; }

  private:
    friend class Session;
    explicit Folder(std::string directory) : directory_(std::move(directory)) {}
    std::string directory_;
};

using EntryId = Bytes;

class MsgStore {
  public:
    HRESULT OutboxId(EntryId* id) const;

  private:
    friend class Session;
    explicit MsgStore(const Profile& profile) : profile_(profile) {}
    const Profile& profile_;
};

class AddrBook {
  public:
    // Resolves each entry's PR_DISPLAY_NAME against the directory's people and groups: the entry's
    // properties become the found one's (PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE "NOTES",
    // PR_ENTRYID).  An exact name wins; several partial matches go to the chooser with MAPI_DIALOG,
    // else MAPI_E_AMBIGUOUS_RECIP; none gives MAPI_E_NOT_FOUND.
    HRESULT ResolveName(ULONG_PTR uiParam, ULONG flags, const char* newEntryTitle, AdrList* entries);

  private:
    friend class Session;
    explicit AddrBook(const NameChooser& chooser) : chooser_(chooser) {}
    const NameChooser& chooser_;
};

class Session {
  public:
    // MAPILogonEx: the named profile, else the default one.  No profile, or an instance whose
    // runtime does not start, is MAPI_E_LOGON_FAILED.
    static HRESULT Logon(ULONG_PTR uiParam, const char* profileName, ULONG flags,
                         std::unique_ptr<Session>* session);
    ~Session();

    // HrMAPIFindDefaultMsgStore and HrMAPIFindOutbox.
    HRESULT DefaultStoreId(EntryId* id) const;
    HRESULT OpenMsgStore(ULONG_PTR uiParam, const EntryId& id, ULONG flags, std::unique_ptr<MsgStore>* store);
    HRESULT OpenFolder(const EntryId& id, ULONG flags, std::unique_ptr<Folder>* folder);
    HRESULT OpenAddressBook(ULONG_PTR uiParam, ULONG flags, std::unique_ptr<AddrBook>* book);
    // A token for ShowForm: the saved message's file.
    HRESULT PrepareForm(const Message& message, ULONG* token);
    // Shows the prepared message as a new one: the compose window (modal: the call returns when it
    // closes), or, in FormMode::Send, sent at once.
    HRESULT ShowForm(ULONG_PTR uiParam, const MsgStore& store, const Folder& folder, ULONG token, ULONG flags,
                     ULONG messageStatus, ULONG messageFlags, ULONG access, const std::string& messageClass);

    void SetNameChooser(NameChooser chooser) { chooser_ = std::move(chooser); }
    void SetFormMode(FormMode mode) { formMode_ = mode; }
    // The compose program ShowForm starts (mailcompose beside the running program unless set).
    void SetComposeProgram(std::string path) { composeProgram_ = std::move(path); }
    const Profile& GetProfile() const { return profile_; }

  private:
    explicit Session(Profile profile) : profile_(std::move(profile)) {}
    Profile profile_;
    bool ownsRuntime_ = false;
    NameChooser chooser_;
    FormMode formMode_ = FormMode::Window;
    std::string composeProgram_;
    std::vector<std::string> forms_;
};

// MAPIInitialize and MAPIUninitialize: nothing to set up here, kept for the callers' order of calls.
HRESULT MAPIInitialize(void* init);
void MAPIUninitialize();

// Sends the message into the instance's mail.box for the router (a memo from the profile's user,
// its recipients resolved, attachments as files) and removes it from the Outbox when it asks
// PR_DELETE_AFTER_SUBMIT.  The process's runtime must serve the profile's instance.
HRESULT SubmitMessage(const Profile& profile, const std::string& messagePath);

} // namespace winmapi

// The session, its store and Outbox, messages and attachments.
#include "winmapi/mapi.h"

#include "notesrt/init.h"
#include "notesrt/serverlink.h"
#include "plutf/utf.h"
#include "winrt/fileapi.h"
#include "winrt/registry.h"
#include "winrt/shellhelp.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace winmapi {
namespace fs = std::filesystem;
namespace {

// The store of a session has one folder; both ids are fixed texts.
const EntryId kStoreId = {'S', 'T', 'O', 'R', 'E'};
const EntryId kOutboxId = {'O', 'U', 'T', 'B', 'O', 'X'};

// A missing value, one that is not text and one too long for the buffer all give an empty string.
// The size offered is one less than the buffer, so a null always follows the data even if the
// registry holds none. Text of type REG_EXPAND_SZ is returned with its variables unexpanded.
std::string RegText(HKEY key, const char* name) {
    char buffer[1024] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return std::string(buffer, strnlen(buffer, size));
}

std::string DocumentsFolder() {
    WCHAR path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, path)))
        return {};
    return plutf::Utf8FromUtf16(reinterpret_cast<const char16_t*>(path));
}

// Compares the files themselves, so two spellings of a path or a link to it count as the same. The
// error code keeps a missing file from throwing; it then gives false.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

// A new message's file name: the time and a count, so two messages of one second differ.
std::string NewMessageName() {
    static std::atomic<unsigned> count{0};
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // The process id keeps programs sharing an Outbox apart, the atomic count keeps threads apart.
    // A name looks like 1700000000000000-4242-0.msg.
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "-" +
           std::to_string(::getpid()) + "-" + std::to_string(count++) + ".msg";
}

} // namespace

// The caller's profile is written only on success. The user name is read but not checked, so it
// may be empty.
HRESULT ReadDefaultProfile(Profile* profile) {
    HKEY profiles = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, MAPI_PROFILES_KEY, 0, KEY_READ, &profiles) != ERROR_SUCCESS)
        return MAPI_E_LOGON_FAILED;
    Profile found;
    found.name = RegText(profiles, "DefaultProfile");
    HKEY key = nullptr;
    // An empty name must not reach RegOpenKeyExA, which would then open the profiles key itself
    // and succeed.
    LSTATUS opened = found.name.empty() ? ERROR_FILE_NOT_FOUND
                                        : RegOpenKeyExA(profiles, found.name.c_str(), 0, KEY_READ, &key);
    // The subkey's handle stands on its own, so the parent can be closed before the values are
    // read.
    RegCloseKey(profiles);
    if (opened != ERROR_SUCCESS)
        return MAPI_E_LOGON_FAILED;
    found.notesIni = RegText(key, "NotesIni");
    found.userName = RegText(key, "UserName");
    found.storeDirectory = RegText(key, "StoreDirectory");
    RegCloseKey(key);
    if (found.notesIni.empty() || !fs::is_regular_file(found.notesIni))
        return MAPI_E_LOGON_FAILED;
    if (found.storeDirectory.empty()) {
        const std::string documents = DocumentsFolder();
        if (documents.empty())
            return MAPI_E_LOGON_FAILED;
        found.storeDirectory = documents + "/Talvex Mail/" + found.name;
    }
    std::error_code ec;
    fs::create_directories(found.OutboxDirectory(), ec);
    // Whether the directory exists now decides, not the error code above, which is there to keep
    // the creation from throwing.
    if (!fs::is_directory(found.OutboxDirectory()))
        return MAPI_E_LOGON_FAILED;
    *profile = std::move(found);
    return S_OK;
}

HRESULT MAPIInitialize(void*) {
    return S_OK;
}

void MAPIUninitialize() {}

// Checks the profile first and touches the runtime last, so a refused profile starts nothing. The
// caller's pointer is set only on success.
HRESULT Session::Logon(ULONG_PTR, const char* profileName, ULONG, std::unique_ptr<Session>* session) {
    if (session == nullptr)
        return MAPI_E_INVALID_PARAMETER;
    Profile profile;
    if (HRESULT hr = ReadDefaultProfile(&profile); FAILED(hr))
        return hr;
    if (profileName != nullptr && *profileName != 0 && profile.name != profileName)
        return MAPI_E_LOGON_FAILED; // only the default profile is kept here
    std::unique_ptr<Session> made(new Session(std::move(profile)));
    // The process's runtime moves to the profile's instance unless it serves it already.
    if (!SameFile(notesrt::serverlink::IniPath(), made->profile_.notesIni)) {
        // An empty path means that no runtime has been started yet in this process.
        if (!notesrt::serverlink::IniPath().empty())
            return MAPI_E_LOGON_FAILED; // serving another instance: not taken away from its owner
        // The leading equals sign marks the argument as the path of the ini file, for example
        // =/home/ann/notes.ini.
        std::string arg = "=" + made->profile_.notesIni;
        char program[] = "mapi";
        char* argv[] = {program, arg.data(), nullptr};
        if (NotesInitExtended(2, argv) != NOERROR)
            return MAPI_E_LOGON_FAILED;
        // Set only once the start has succeeded, since the destructor ends the runtime by this
        // flag.
        made->ownsRuntime_ = true;
    }
    if (const char* mode = std::getenv("TALVEX_MAPI_SHOWFORM"); mode && std::strcmp(mode, "send") == 0)
        made->formMode_ = FormMode::Send;
    *session = std::move(made);
    return S_OK;
}

// Ends the runtime only if this session started it; one that found it already serving the instance
// leaves it running.
Session::~Session() {
    if (ownsRuntime_)
        NotesTerm();
}

HRESULT Session::DefaultStoreId(EntryId* id) const {
    *id = kStoreId;
    return S_OK;
}

HRESULT Session::OpenMsgStore(ULONG_PTR, const EntryId& id, ULONG, std::unique_ptr<MsgStore>* store) {
    if (id != kStoreId)
        return MAPI_E_NOT_FOUND;
    // The store keeps a reference to the session's profile and must not outlive the session.
    store->reset(new MsgStore(profile_));
    return S_OK;
}

HRESULT MsgStore::OutboxId(EntryId* id) const {
    *id = kOutboxId;
    return S_OK;
}

HRESULT Session::OpenFolder(const EntryId& id, ULONG, std::unique_ptr<Folder>* folder) {
    if (id != kOutboxId)
        return MAPI_E_NOT_FOUND;
    // The folder gets its own copy of the path and does not depend on the session afterwards.
    folder->reset(new Folder(profile_.OutboxDirectory()));
    return S_OK;
}

HRESULT Session::OpenAddressBook(ULONG_PTR, ULONG, std::unique_ptr<AddrBook>* book) {
    // The book refers to the session's chooser instead of copying it. A chooser set later
    // therefore also serves a book already open, and the book must not outlive the session.
    book->reset(new AddrBook(chooser_));
    return S_OK;
}

// The token is the position in the list of forms counted from 1: the first message gets 1, and 0
// is never given out. Only the path is remembered, not the content.
HRESULT Session::PrepareForm(const Message& message, ULONG* token) {
    if (!fs::is_regular_file(message.Path()))
        return MAPI_E_NOT_FOUND; // never saved
    forms_.push_back(message.Path());
    *token = static_cast<ULONG>(forms_.size());
    return S_OK;
}

// Settles the file's name only; nothing is on disk until the message's SaveChanges.
HRESULT Folder::CreateMessage(std::unique_ptr<Message>* message) {
    message->reset(new Message(directory_ + "/" + NewMessageName()));
    return S_OK;
}

HRESULT Message::SetProps(const PropRow& values) {
    // All values are checked before the first is stored, so a refused call changes nothing.
    for (const PropValue& value : values) {
        if (!FitsItsType(value))
            return MAPI_E_INVALID_PARAMETER;
    }
    for (const PropValue& value : values)
        SetProp(data_.props, value);
    return S_OK;
}

// Gives exactly one value per tag, so callers can index the result by position.
// MAPI_W_ERRORS_RETURNED is not a failure code: FAILED is false for it, and a caller that cares
// must compare the result itself.
HRESULT Message::GetProps(const std::vector<ULONG>& tags, PropRow* values) const {
    values->clear();
    HRESULT hr = S_OK;
    for (ULONG tag : tags) {
        if (const PropValue* value = FindProp(data_.props, tag)) {
            values->push_back(*value);
        } else if (tag == PR_MESSAGE_STATUS || tag == PR_MESSAGE_FLAGS) {
            values->push_back({tag, int32_t{0}});
        } else if (tag == PR_ACCESS) {
            values->push_back({tag, int32_t{0x3F}}); // the writer of a new message may do all
        } else {
            // The missing tag's id becomes the value and the type becomes PT_LONG: PR_SUBJECT,
            // 0x0037001E, gives tag 0x00370003 with value 0x37.
            values->push_back({(tag & 0xFFFF0000u) | PT_LONG, static_cast<int32_t>(tag >> 16)});
            hr = MAPI_W_ERRORS_RETURNED;
        }
    }
    return hr;
}

// Adding is the one change supported. Each entry needs a display name or an address, and all are
// checked before any is added. Entries are appended as they are, duplicates included.
HRESULT Message::ModifyRecipients(ULONG flags, const AdrList& entries) {
    if ((flags & MODRECIP_ADD) == 0)
        return MAPI_E_INVALID_PARAMETER;
    for (const PropRow& entry : entries) {
        if (PropText(entry, PR_DISPLAY_NAME).empty() && PropText(entry, PR_EMAIL_ADDRESS).empty())
            return MAPI_E_INVALID_PARAMETER;
    }
    data_.recipients.insert(data_.recipients.end(), entries.begin(), entries.end());
    return S_OK;
}

HRESULT Message::CreateAttach(std::unique_ptr<Attach>* attach) {
    // The attachment holds a reference to this message and must not outlive it. It joins the
    // message only at its own SaveChanges.
    attach->reset(new Attach(*this));
    return S_OK;
}

// Writes the whole message as it stands in memory, so attachments have to be saved before it to be
// in the file.
HRESULT Message::SaveChanges(ULONG) {
    return WriteMessageFile(path_, data_) ? S_OK : MAPI_E_NO_ACCESS;
}

// Gives up the attachment's own reference; a stream the caller still holds lives on until it is
// released there.
Attach::~Attach() {
    if (data_)
        data_->Release();
}

HRESULT Attach::SetProps(const PropRow& values) {
    for (const PropValue& value : values) {
        if (!FitsItsType(value))
            return MAPI_E_INVALID_PARAMETER;
    }
    for (const PropValue& value : values)
        SetProp(props_, value);
    return S_OK;
}

HRESULT Attach::OpenProperty(ULONG tag, REFIID iid, ULONG, ULONG flags, IUnknown** stream) {
    if (stream == nullptr)
        return MAPI_E_INVALID_PARAMETER;
    *stream = nullptr;
    if (tag != PR_ATTACH_DATA_BIN || !IsEqualIID(iid, IID_IStream))
        return MAPI_E_NOT_FOUND;
    // Without MAPI_CREATE only a stream opened earlier is found; data set through SetProps does
    // not count as one.
    if ((flags & MAPI_CREATE) == 0 && !data_)
        return MAPI_E_NOT_FOUND;
    // A later call hands out the same stream with its content, even with MAPI_CREATE. TRUE lets
    // the memory go with the stream's last reference.
    if (!data_ && FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &data_)))
        return MAPI_E_CALL_FAILED;
    // One reference stays with the attachment, the second is the caller's to release.
    data_->AddRef();
    *stream = data_;
    return S_OK;
}

// Puts a copy of the properties, with the stream's data, into the message in memory. Each
// successful call appends another row, so call it once per attachment, after writing the stream.
HRESULT Attach::SaveChanges(ULONG) {
    PropRow row = props_;
    if (data_) {
        Bytes bytes;
        LARGE_INTEGER start{};
        // Writing leaves the position at the end, and reading from there would find nothing. The
        // caller's stream is the same object, so its position moves too.
        if (FAILED(data_->Seek(start, STREAM_SEEK_SET, nullptr)))
            return MAPI_E_CALL_FAILED;
        uint8_t buffer[65536];
        for (;;) {
            ULONG got = 0;
            HRESULT hr = data_->Read(buffer, sizeof buffer, &got);
            if (FAILED(hr))
                return MAPI_E_CALL_FAILED;
            bytes.insert(bytes.end(), buffer, buffer + got);
            // A read that does not fill the buffer is the last: 70000 bytes arrive as 65536 and
            // 4464. A stream of exactly 65536 bytes takes a second read that gets 0.
            if (got < sizeof buffer)
                break;
        }
        // The stream's content wins over any PR_ATTACH_DATA_BIN given through SetProps.
        SetProp(row, {PR_ATTACH_DATA_BIN, std::move(bytes)});
    }
    message_.data_.attachments.push_back(std::move(row));
    return S_OK;
}

} // namespace winmapi

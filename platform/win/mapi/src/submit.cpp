// Sending: the message becomes a memo in the instance's mail.box, which the router delivers.
#include "winmapi/mapi.h"

#include "notesrt/attach.h"
#include "notesrt/compound.h"
#include "notesrt/mail.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ods.h"
#include "notesrt/nstatus.h"
#include "notesrt/ostime.h"
#include "notesrt/ostrans.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace winmapi {
namespace fs = std::filesystem;
namespace {

// Turns a saved message file into a memo in mail.box. SubmitMessage reads the file, refuses one
// without recipients and opens the box; WriteMemo then builds the note item by item and stores it,
// and the file is removed only after that has succeeded. Text goes through Lmbcs on its way into
// the note, while attachment bytes go through a TempFile because the attach call takes a path. One
// status value runs through WriteMemo, so the first failure skips the later writes but still
// reaches the close.
std::string Lmbcs(const std::string& text) {
    // The buffer allows three bytes for each input byte and 16 to spare. Both lengths are capped
    // before the cast so that they fit a WORD: 20000 input bytes make a buffer of 60016, of which
    // 60000 are offered.
    std::string out(text.size() * 3 + 16, '\0');
    WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, text.data(),
                              static_cast<WORD>(std::min<size_t>(text.size(), 20000)), out.data(),
                              static_cast<WORD>(std::min<size_t>(out.size(), 60000)));
    out.resize(length);
    return out;
}

// The last part of a stored name: a name with directory parts never reaches the recipient's disk.
std::string FileNameOnly(const std::string& name) {
    // The colon counts as a separator too, so C:report.doc gives report.doc. A name that ends in a
    // separator gives an empty string, which WriteMemo replaces.
    size_t cut = name.find_last_of("\\/:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Owns one file in /tmp and removes it on destruction. It remembers a single path, so each object
// serves one Write.
class TempFile {
  public:
    ~TempFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    bool Write(const Bytes& bytes) {
        char name[] = "/tmp/mapi-attach-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0)
            return false;
        // Recorded before the first byte is written, so the destructor also removes a file whose
        // writing failed halfway.
        path_ = name;
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ::close(fd);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        // A write error can surface as late as the close, so its result counts too. Empty input
        // skips the loop and leaves an empty file.
        return ::close(fd) == 0;
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

STATUS AddBody(NOTEHANDLE memo, const std::string& text) {
    DHANDLE compound = NULLHANDLE;
    STATUS status = CompoundTextCreate(memo, "Body", &compound);
    if (status != NOERROR)
        return status;
    const std::string body = Lmbcs(text);
    status = CompoundTextAddTextExt(compound, STYLE_ID_DEFAULT, MAKE_FONTID(4, 0, 0, 10), body.data(),
                                    static_cast<DWORD>(body.size()), "\n", COMP_PRESERVE_LINES, nullptr);
    // Closed even when adding the text failed, so that the context is not left open; the earlier
    // error is the one returned.
    STATUS closed = CompoundTextClose(compound, nullptr, nullptr, nullptr, 0);
    return status != NOERROR ? status : closed;
}

STATUS WriteMemo(DBHANDLE box, const Profile& profile, const MessageData& message) {
    NOTEHANDLE memo = NULLHANDLE;
    STATUS status = MailCreateMessage(box, &memo);
    if (status != NOERROR)
        return status;
    auto text = [&](const char* item, const std::string& value) {
        const std::string lmbcs = Lmbcs(value);
        if (status == NOERROR)
            status = NSFItemSetText(memo, item, lmbcs.data(), static_cast<WORD>(lmbcs.size()));
    };
    // The first value creates the item and the later ones extend it. An empty list creates no
    // item.
    auto list = [&](const char* item, const std::vector<std::string>& values) {
        for (size_t i = 0; i < values.size() && status == NOERROR; ++i) {
            const std::string lmbcs = Lmbcs(values[i]);
            status = i == 0 ? NSFItemCreateTextList(memo, item, lmbcs.data(), static_cast<WORD>(lmbcs.size()))
                            : NSFItemAppendTextList(memo, item, lmbcs.data(), static_cast<WORD>(lmbcs.size()),
                                                    FALSE);
        }
    };
    std::vector<std::string> to;
    for (const PropRow& recipient : message.recipients) {
        // A recipient without an address is written under its display name.
        std::string address = PropText(recipient, PR_EMAIL_ADDRESS);
        to.push_back(address.empty() ? PropText(recipient, PR_DISPLAY_NAME) : address);
    }
    text("Form", "Memo");
    list("SendTo", to);
    list(MAIL_RECIPIENTS_ITEM, to);
    text("From", profile.userName);
    text("Subject", PropText(message.props, PR_SUBJECT));
    if (status == NOERROR)
        status = AddBody(memo, PropText(message.props, PR_BODY));
    for (const PropRow& attachment : message.attachments) {
        const PropValue* data = FindProp(attachment, PR_ATTACH_DATA_BIN);
        const Bytes* bytes = data ? std::get_if<Bytes>(&data->value) : nullptr;
        // Lives for one round of the loop, so the file is gone before the next attachment is
        // handled.
        TempFile file;
        if (status == NOERROR && !file.Write(bytes ? *bytes : Bytes{}))
            status = ERR_NOT_FOUND;
        std::string name = FileNameOnly(PropText(attachment, PR_ATTACH_FILENAME));
        if (name.empty())
            name = "ATTACH.DAT";
        if (status == NOERROR)
            status =
                NSFNoteAttachFile(memo, "$FILE", 5, file.Path().c_str(), Lmbcs(name).c_str(), HOST_STREAM);
        // A large attachment is read by the update, so the file stays until then.
        if (status == NOERROR && bytes && bytes->size() > (1u << 20))
            status = NSFNoteUpdate(memo, 0);
    }
    // Taken once, so both dates of the memo are equal.
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    if (status == NOERROR)
        status = NSFItemSetTime(memo, "ComposedDate", &now);
    if (status == NOERROR)
        status = NSFItemSetTime(memo, "PostedDate", &now);
    if (status == NOERROR)
        status = NSFNoteUpdate(memo, 0);
    NSFNoteClose(memo);
    return status;
}

} // namespace

HRESULT SubmitMessage(const Profile& profile, const std::string& messagePath) {
    std::optional<MessageData> message = ReadMessageFile(messagePath);
    if (!message)
        return MAPI_E_NOT_FOUND;
    if (message->recipients.empty())
        return MAPI_E_INVALID_PARAMETER; // nobody to send to: the message stays in the Outbox
    DBHANDLE box = NULLHANDLE;
    if (NSFDbOpen("mail.box", &box) != NOERROR)
        return MAPI_E_CALL_FAILED;
    STATUS status = WriteMemo(box, profile, *message);
    NSFDbClose(box);
    if (status != NOERROR)
        return MAPI_E_CALL_FAILED;
    // Reached only once the memo is stored: after a failure the file remains and can be sent
    // again. Without the property it stays as well.
    const PropValue* remove = FindProp(message->props, PR_DELETE_AFTER_SUBMIT);
    if (remove && std::get<int32_t>(remove->value) != 0)
        ::unlink(messagePath.c_str());
    return S_OK;
}

} // namespace winmapi

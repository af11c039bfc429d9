/*
 * Holds one message file in memory, gives its fields as display text and turns the edited text
 * back into a message that is sent. Send splits the To text into names, keeps the stored recipient
 * for a name that is unchanged and resolves the others through the session's address book. Only
 * when every name has an entry does it write the file, then take the edits into memory, then
 * submit the file by its path.
 */
#include "tools/mailcompose/compose_form.h"

#include <cstdio>
#include <unistd.h>

namespace mailcompose {

using namespace winmapi;

std::optional<ComposeForm> ComposeForm::Load(const std::string& path) {
    std::optional<MessageData> data = ReadMessageFile(path);
    if (!data)
        return std::nullopt;
    return ComposeForm(path, std::move(*data));
}

std::string ComposeForm::ToText() const {
    std::string text;
    for (const PropRow& recipient : data_.recipients) {
        if (!text.empty())
            text += "; ";
        text += PropText(recipient, PR_DISPLAY_NAME);
    }
    return text;
}

std::string ComposeForm::Subject() const {
    return PropText(data_.props, PR_SUBJECT);
}

std::string ComposeForm::Body() const {
    return PropText(data_.props, PR_BODY);
}

std::vector<AttachmentLine> ComposeForm::Attachments() const {
    std::vector<AttachmentLine> lines;
    for (const PropRow& attachment : data_.attachments) {
        const PropValue* data = FindProp(attachment, PR_ATTACH_DATA_BIN);
        // An attachment without data, or whose value is not binary, is listed with size 0.
        const Bytes* bytes = data ? std::get_if<Bytes>(&data->value) : nullptr;
        lines.push_back({PropText(attachment, PR_ATTACH_FILENAME), bytes ? bytes->size() : 0});
    }
    return lines;
}

std::vector<std::string> SplitNames(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    // The last name has no separator after it, so the end of the text counts as one. For "a;b" the
    // passes start at 0 and 2, and the next start, 4, is past the size 3 and ends the loop. An
    // empty text makes one pass and yields no name.
    while (start <= text.size()) {
        size_t end = text.find_first_of(";,", start);
        if (end == std::string::npos)
            end = text.size();
        std::string name = text.substr(start, end - start);
        size_t first = name.find_first_not_of(" \t"), last = name.find_last_not_of(" \t");
        if (first != std::string::npos)
            names.push_back(name.substr(first, last - first + 1));
        start = end + 1;
    }
    return names;
}

HRESULT ComposeForm::Send(Session& session, const std::string& toText, const std::string& subject,
                          const std::string& body, std::string* problem) {
    const std::vector<std::string> names = SplitNames(toText);
    if (names.empty()) {
        *problem = "Enter at least one recipient.";
        return MAPI_E_INVALID_PARAMETER;
    }
    // A name shown as it was resolved keeps its entry; any other is looked up.
    AdrList recipients;
    // Opened at the first name that needs a lookup and then reused, so a message whose recipients
    // are all unchanged needs no address book.
    std::unique_ptr<AddrBook> book;
    for (const std::string& name : names) {
        const PropRow* known = nullptr;
        // The comparison is exact, case included. Where several recipients share a display name,
        // the last one is taken.
        for (const PropRow& recipient : data_.recipients) {
            if (PropText(recipient, PR_DISPLAY_NAME) == name)
                known = &recipient;
        }
        if (known) {
            recipients.push_back(*known);
            continue;
        }
        if (!book && FAILED(session.OpenAddressBook(0, 0, &book))) {
            *problem = "The address book could not be opened.";
            return MAPI_E_CALL_FAILED;
        }
        // ResolveName works on a list, so each name goes in as a list of one row, and that row
        // becomes the recipient. MAPI_DIALOG lets the user choose among several matches. A failure
        // returns before the file or data_ is touched.
        AdrList entry{{{PR_DISPLAY_NAME, name}}};
        if (HRESULT hr = book->ResolveName(0, MAPI_DIALOG, nullptr, &entry); FAILED(hr)) {
            *problem = hr == MAPI_E_USER_CANCEL ? "No recipient was chosen for \"" + name + "\"."
                                                : "\"" + name + "\" is not in the address book.";
            return hr;
        }
        // Names typed anew become To recipients, while a kept entry carries whatever type it was
        // stored with.
        entry[0].push_back({PR_RECIPIENT_TYPE, int32_t(MAPI_TO)});
        recipients.push_back(std::move(entry[0]));
    }
    // The edits go into a copy, so data_ still holds the loaded message if the file can't be
    // written.
    MessageData edited = data_;
    edited.recipients = std::move(recipients);
    SetProp(edited.props, {PR_SUBJECT, subject});
    SetProp(edited.props, {PR_BODY, body});
    if (!WriteMessageFile(path_, edited)) {
        *problem = "The message could not be saved in the Outbox.";
        return MAPI_E_NO_ACCESS;
    }
    data_ = std::move(edited);
    // Gets the path and not the data, so the edited message must be in the file by now.
    if (HRESULT hr = SubmitMessage(session.GetProfile(), path_); FAILED(hr)) {
        *problem = "The message could not be handed to the mail server.";
        return hr;
    }
    return S_OK;
}

bool ComposeForm::Discard() {
    // False whenever the file can't be removed, also when it is already gone. The fields in memory
    // stay readable.
    return ::unlink(path_.c_str()) == 0;
}

} // namespace mailcompose

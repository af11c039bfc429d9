// A message of the Outbox as the compose window edits it, without the window: its recipients, subject,
// body and attachments; sending resolves what the user typed and hands it to the mail system.
#pragma once
#include "winmapi/mapi.h"

#include <optional>
#include <string>
#include <vector>

namespace mailcompose {

struct AttachmentLine {
    std::string name;
    size_t size = 0;
};

class ComposeForm {
  public:
    // Null when the file is no message.
    static std::optional<ComposeForm> Load(const std::string& path);

    // The recipients' display names, "; " between them.
    std::string ToText() const;
    std::string Subject() const;
    std::string Body() const;
    std::vector<AttachmentLine> Attachments() const;

    // Takes the fields as edited: names typed anew are resolved in the address book (its chooser
    // asks when one is ambiguous), the message is saved and sent.  On a failure nothing is sent, the
    // message stays in the Outbox as it was, and `problem` says why.
    HRESULT Send(winmapi::Session& session, const std::string& toText, const std::string& subject,
                 const std::string& body, std::string* problem);
    // Removes the message from the Outbox.
    bool Discard();

    const std::string& Path() const { return path_; }

  private:
    ComposeForm(std::string path, winmapi::MessageData data)
        : path_(std::move(path)), data_(std::move(data)) {}
    std::string path_;
    winmapi::MessageData data_;
};

// The names of a To line: split at ";" and ",", blanks trimmed, empty ones dropped.
std::vector<std::string> SplitNames(const std::string& text);

} // namespace mailcompose

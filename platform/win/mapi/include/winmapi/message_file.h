// A message of the Outbox as it lies on disk, a file per message: its properties, recipients and
// attachments.  The compose window reads what the session wrote, so the reader takes nothing on trust.
#pragma once
#include "winmapi/props.h"

#include <optional>
#include <string>
#include <string_view>

namespace winmapi {

struct MessageData {
    PropRow props;
    AdrList recipients;
    std::vector<PropRow> attachments; // each with its PR_ATTACH_DATA_BIN
};

std::string EncodeMessage(const MessageData& message);
// Null for anything that is not a whole message of this format.
std::optional<MessageData> DecodeMessage(std::string_view bytes);

// Written beside the file and renamed over it, so a reader never sees half a message.
bool WriteMessageFile(const std::string& path, const MessageData& message);
std::optional<MessageData> ReadMessageFile(const std::string& path);

} // namespace winmapi

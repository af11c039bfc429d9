// Message properties as the mail client's programming interface names them: a tag holds the
// property's id in its high word and its type in the low word.
#pragma once
#include "winrt/objbase.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace winmapi {

using Bytes = std::vector<uint8_t>;

constexpr ULONG PT_LONG = 0x0003, PT_BOOLEAN = 0x000B, PT_STRING8 = 0x001E, PT_BINARY = 0x0102;
constexpr ULONG PropType(ULONG tag) {
    return tag & 0xFFFF;
}

constexpr ULONG PR_MESSAGE_CLASS = 0x001A001E, PR_SUBJECT = 0x0037001E, PR_BODY = 0x1000001E,
                PR_DELETE_AFTER_SUBMIT = 0x0E01000B, PR_MESSAGE_FLAGS = 0x0E070003,
                PR_MESSAGE_STATUS = 0x0E170003, PR_ACCESS = 0x0FF40003, PR_ENTRYID = 0x0FFF0102,
                PR_RECIPIENT_TYPE = 0x0C150003, PR_DISPLAY_NAME = 0x3001001E, PR_ADDRTYPE = 0x3002001E,
                PR_EMAIL_ADDRESS = 0x3003001E, PR_ATTACH_DATA_BIN = 0x37010102,
                PR_ATTACH_FILENAME = 0x3704001E, PR_ATTACH_METHOD = 0x37050003,
                PR_RENDERING_POSITION = 0x370B0003;

// A long or boolean is an int32_t, a text UTF-8, a binary its bytes.
struct PropValue {
    ULONG tag = 0;
    std::variant<int32_t, std::string, Bytes> value;
};
using PropRow = std::vector<PropValue>;
// An address list: one row of properties per entry.
using AdrList = std::vector<PropRow>;

// The value of the tag in the row, null when it has none.
const PropValue* FindProp(const PropRow& row, ULONG tag);
std::string PropText(const PropRow& row, ULONG tag);
// Puts the value in place of one of the same tag, else appends it.
void SetProp(PropRow& row, PropValue value);
// A value whose kind does not fit its tag's type is refused.
bool FitsItsType(const PropValue& value);

} // namespace winmapi

/*
 * Finds, replaces and checks values in a property row by a linear search on the whole tag, so one
 * id under two types counts as two properties. SetProp does not check kinds; callers run
 * FitsItsType first.
 */
#include "winmapi/props.h"

namespace winmapi {

// The pointer leads into the row and holds only until the row changes.
const PropValue* FindProp(const PropRow& row, ULONG tag) {
    for (const PropValue& value : row) {
        if (value.tag == tag)
            return &value;
    }
    return nullptr;
}

// A missing property and one that is not text both read as empty.
std::string PropText(const PropRow& row, ULONG tag) {
    const PropValue* value = FindProp(row, tag);
    const std::string* text = value ? std::get_if<std::string>(&value->value) : nullptr;
    return text ? *text : std::string();
}

void SetProp(PropRow& row, PropValue value) {
    for (PropValue& have : row) {
        if (have.tag == value.tag) {
            have = std::move(value);
            return;
        }
    }
    row.push_back(std::move(value));
}

bool FitsItsType(const PropValue& value) {
    switch (PropType(value.tag)) {
    case PT_LONG:
    case PT_BOOLEAN:
        return std::holds_alternative<int32_t>(value.value);
    case PT_STRING8:
        return std::holds_alternative<std::string>(value.value);
    case PT_BINARY:
        return std::holds_alternative<Bytes>(value.value);
    default:
        return false;
    }
}

} // namespace winmapi

// Layouts of the typed item values.
#include "item_value.h"
#include <cstring>

namespace notesrt::store {

namespace {

// Does no bounds check: callers make sure that offset + 1 lies inside the bytes. The casts to
// unsigned char keep bytes from 0x80 up from turning negative; 34 12 reads as 0x1234.
WORD ReadWord(std::string_view bytes, size_t offset) {
    return static_cast<WORD>(static_cast<unsigned char>(bytes[offset]) |
                             static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

void AppendWord(std::string& out, WORD w) {
    out += static_cast<char>(w & 0xFF);
    out += static_cast<char>(w >> 8);
}

} // namespace

WORD ValueType(std::string_view value) {
    return value.size() < 2 ? TYPE_INVALID_OR_UNKNOWN : ReadWord(value, 0);
}

std::string MakeValue(WORD type, std::string_view payload) {
    std::string value;
    value.reserve(payload.size() + 2);
    AppendWord(value, type);
    value.append(payload);
    return value;
}

// Takes the payload without its type word. Each size test comes before the ReadWord that relies on
// it.
bool IsWellFormed(WORD type, std::string_view payload) {
    switch (type) {
    case TYPE_NUMBER:
    case TYPE_TIME:
        return payload.size() == 8;
    case TYPE_TEXT_LIST: {
        if (payload.size() < 2) {
            return false;
        }
        size_t count = ReadWord(payload, 0);
        // The table of lengths must fit before it is read. For "ab" and "c" the count is 2 and the
        // lengths are 2 and 1, so the payload is 2 + 4 + 3 = 9 bytes; a byte more or less is
        // refused.
        if (payload.size() < 2 + 2 * count) {
            return false;
        }
        size_t total = 2 + 2 * count;
        for (size_t i = 0; i < count; ++i) {
            total += ReadWord(payload, 2 + 2 * i);
        }
        return total == payload.size();
    }
    // Both ranges: the list entries, then the pairs (two numbers or two times each).
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE:
        // One list entry and two pairs, for example, need 4 + 8 + 32 = 44 bytes.
        return payload.size() >= 4 && payload.size() == 4 + 8 * static_cast<size_t>(ReadWord(payload, 0)) +
                                                            16 * static_cast<size_t>(ReadWord(payload, 2));
    default:
        return true;
    }
}

// The entries are views into value, which must outlive them. An empty text still gives one empty
// entry, and on false the vector is empty.
bool TextEntries(std::string_view value, std::vector<std::string_view>* entries) {
    entries->clear();
    WORD type = ValueType(value);
    std::string_view payload = value.size() >= 2 ? value.substr(2) : std::string_view();
    if (type == TYPE_TEXT) {
        entries->push_back(payload);
        return true;
    }
    if (type != TYPE_TEXT_LIST || !IsWellFormed(type, payload)) {
        return false;
    }
    size_t count = ReadWord(payload, 0);
    // The texts start right after the length table and follow one another without separators, so
    // each offset is the sum of the lengths before it.
    size_t offset = 2 + 2 * count;
    for (size_t i = 0; i < count; ++i) {
        size_t length = ReadWord(payload, 2 + 2 * i);
        entries->push_back(payload.substr(offset, length));
        offset += length;
    }
    return true;
}

// The count and all lengths go first, then the texts: "ab" and "c" become 02 00, 02 00, 01 00,
// "abc", behind the type word.
std::string TextListValue(const std::vector<std::string_view>& entries) {
    std::string payload;
    AppendWord(payload, static_cast<WORD>(entries.size()));
    for (std::string_view e : entries) {
        AppendWord(payload, static_cast<WORD>(e.size()));
    }
    for (std::string_view e : entries) {
        payload.append(e);
    }
    return MakeValue(TYPE_TEXT_LIST, payload);
}

} // namespace notesrt::store

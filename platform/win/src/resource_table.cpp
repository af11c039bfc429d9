// The resource section's layout: reading within its bounds, and writing it for the build.
#include "winrt/resourcetable.h"

#include <cstring>

namespace winrt::resources {

namespace {

// Folds only ASCII a to z and leaves other code units as they are, so key comparison does not
// depend on a locale: "icon" matches "ICON", but u'é' and u'É' stay different.
char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// A cursor over bytes it does not own. at_ never passes size_, so size_ - at_ cannot wrap below
// zero; a new read method must check the remainder before it moves at_. Numbers are little-endian:
// the bytes 34 12 read as 0x1234.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool U16(uint16_t* value) {
        if (size_ - at_ < 2)
            return false;
        *value = static_cast<uint16_t>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool U32(uint32_t* value) {
        uint16_t low = 0, high = 0;
        if (!U16(&low) || !U16(&high))
            return false;
        *value = low | (static_cast<uint32_t>(high) << 16);
        return true;
    }
    bool Bytes(size_t count, std::vector<uint8_t>* out) {
        if (size_ - at_ < count)
            return false;
        out->assign(data_ + at_, data_ + at_ + count);
        at_ += count;
        return true;
    }
    bool Key(resources::Key* key) {
        uint16_t first = 0;
        if (!U16(&first))
            return false;
        // 0xFFFF marks a numeric id in the next two bytes; another value is the name's length in
        // UTF-16 units.
        if (first == 0xFFFF) {
            key->numeric = true;
            return U16(&key->id);
        }
        key->numeric = false;
        // The whole name is checked before the resize, so the U16 calls in the loop cannot fail
        // and their results are ignored.
        if ((size_ - at_) / 2 < first)
            return false;
        key->name.resize(first);
        for (uint16_t i = 0; i < first; ++i)
            U16(reinterpret_cast<uint16_t*>(&key->name[i]));
        return true;
    }
    // at_ counts from behind the 8-byte magic, itself a multiple of 4, so this is also the
    // alignment within the section. at_ 18 becomes 20, and padding cut off at the end is an error.
    bool Align() {
        size_t padded = (at_ + 3) & ~size_t{3};
        if (padded > size_)
            return false;
        at_ = padded;
        return true;
    }
    size_t Left() const { return size_ - at_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

void PutKey(std::vector<uint8_t>& out, const Key& key) {
    if (key.numeric) {
        Put16(out, 0xFFFF);
        Put16(out, key.id);
        return;
    }
    Put16(out, static_cast<uint16_t>(key.name.size()));
    for (char16_t c : key.name)
        Put16(out, static_cast<uint16_t>(c));
}

} // namespace

// A numeric key never equals a named one, even if the name spells the same number.
bool Key::operator==(const Key& other) const {
    if (numeric != other.numeric)
        return false;
    if (numeric)
        return id == other.id;
    if (name.size() != other.name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (Upper(name[i]) != Upper(other.name[i]))
            return false;
    return true;
}

bool Parse(const void* data, size_t size, std::vector<Entry>* entries) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // 8 bytes of magic and 4 of count, which is why the U32 below needs no check.
    if (size < 12 || std::memcmp(bytes, TALVEX_RESOURCES_MAGIC, 8) != 0)
        return false;
    Reader reader(bytes + 8, size - 8);
    uint32_t count = 0;
    reader.U32(&count);
    // Collected apart, so *entries stays untouched when a later entry is damaged.
    std::vector<Entry> read;
    for (uint32_t i = 0; i < count; ++i) {
        // Each entry takes at least 16 bytes: a count beyond what is there is a damaged section.
        if (reader.Left() < 16)
            return false;
        Entry entry;
        uint16_t zero = 0;
        uint32_t length = 0;
        if (!reader.Key(&entry.type) || !reader.Key(&entry.name) || !reader.U16(&entry.language) ||
            !reader.U16(&zero) || !reader.U32(&length) || !reader.Bytes(length, &entry.data) ||
            !reader.Align())
            return false;
        read.push_back(std::move(entry));
    }
    // A null entries makes this a mere check of the section. Bytes after the last counted entry
    // are ignored.
    if (entries)
        *entries = std::move(read);
    return true;
}

// Must write the fields in the order Parse reads them. One entry with two numeric keys and 5 data
// bytes ends at 12 + 16 + 5 = 33 and is padded to 36.
std::vector<uint8_t> Serialize(const std::vector<Entry>& entries) {
    std::vector<uint8_t> out(TALVEX_RESOURCES_MAGIC, TALVEX_RESOURCES_MAGIC + 8);
    Put32(out, static_cast<uint32_t>(entries.size()));
    for (const Entry& entry : entries) {
        PutKey(out, entry.type);
        PutKey(out, entry.name);
        Put16(out, entry.language);
        Put16(out, 0);
        Put32(out, static_cast<uint32_t>(entry.data.size()));
        out.insert(out.end(), entry.data.begin(), entry.data.end());
        while (out.size() % 4)
            out.push_back(0);
    }
    return out;
}

} // namespace winrt::resources

// The state store on the Windows-side registry.
#include "state_store.h"

#include "winrt/registry.h"

namespace flowupd {

namespace {

// Reads, writes, deletes and lists named values below one registry path. Each call makes its own
// Key for the subkey, and the destructor closes it, so no handle or cached value lives on between
// calls. Reading, listing and deleting open only a subkey that exists, while writing creates a
// missing one. Both writers first compare with the stored value through the reading side and touch
// the store only on a difference.
std::string KeyPath(const std::string& subkey) {
    return "SOFTWARE\\Talvex\\Talvex Streaming Updates\\" + subkey;
}

// Owns one open registry handle. Copying is off because two owners would close the same handle;
// get() is null when opening failed, which callers must test first.
class Key {
  public:
    Key(const std::string& subkey, bool create) {
        std::string path = KeyPath(subkey);
        LSTATUS rc = create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                              nullptr, &key_, nullptr)
                            : RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key_);
        // Drops whatever a failed call left in the handle, so that the destructor does not close
        // it.
        if (rc != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~Key() {
        if (key_)
            RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// Takes off every zero at the end, not just one; zeros inside the text stay.
std::string TextOf(const std::vector<uint8_t>& data) {
    std::string text(data.begin(), data.end());
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

} // namespace

namespace {

// A value's type and bytes in one query for the usual short value, a second only for a long one.
bool QueryValue(HKEY key, const std::string& name, DWORD& type, std::vector<uint8_t>& data) {
    data.resize(256);
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
    // A 300-byte value fails the first query but sets size to 300, which the second uses. If the
    // value grows in between, the second fails too and the caller gets false.
    if (rc == ERROR_MORE_DATA) {
        data.resize(size);
        rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
    }
    if (rc != ERROR_SUCCESS)
        return false;
    // Cuts the buffer to the bytes stored; otherwise a short text would carry the rest of the 256
    // into the comparison in StoredTextIs.
    data.resize(size);
    return true;
}

// Whether the value is a text stored exactly so, without a terminating zero.
bool StoredTextIs(const std::string& subkey, const std::string& name, const std::string& text) {
    Key key(subkey, false);
    DWORD type = 0;
    std::vector<uint8_t> data;
    // Compares the raw bytes, not TextOf's result: "abc" stored with a terminating zero counts as
    // different and is written again without it.
    return key.get() && QueryValue(key.get(), name, type, data) && type == REG_SZ &&
           std::string(data.begin(), data.end()) == text;
}

} // namespace

// Reads into a local first, so `value` keeps what the caller put there when the value is missing,
// of another type or of another size.
bool ReadStateDword(const std::string& subkey, const std::string& name, uint32_t& value) {
    Key key(subkey, false);
    if (!key.get())
        return false;
    DWORD type = 0, read = 0, size = sizeof read;
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof read)
        return false;
    value = read;
    return true;
}

bool ReadStateString(const std::string& subkey, const std::string& name, std::string& text) {
    Key key(subkey, false);
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (!key.get() || !QueryValue(key.get(), name, type, data))
        return false;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        text = TextOf(data);
        return true;
    }
    if (type == REG_DWORD && data.size() == 4) {
        // The bytes are put together lowest first: 0A 01 00 00 is 266 and gives the text "266".
        uint32_t value =
            uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        text = std::to_string(value);
        return true;
    }
    return false;
}

// A value that already holds what is written is left alone: a write costs the store a commit to
// disk, a read does not, and a run rewrites mostly unchanged values.
bool WriteStateDword(const std::string& subkey, const std::string& name, uint32_t value) {
    uint32_t current = 0;
    // A value of another type fails the read, so it is replaced by a DWORD even if its text shows
    // the same number.
    if (ReadStateDword(subkey, name, current) && current == value)
        return true;
    Key key(subkey, true);
    return key.get() && RegSetValueExA(key.get(), name.c_str(), 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

bool WriteStateString(const std::string& subkey, const std::string& name, const std::string& text) {
    if (StoredTextIs(subkey, name, text))
        return true;
    Key key(subkey, true);
    // The size leaves out the terminator to match StoredTextIs; counting it would make that test
    // fail and cause a write on each call.
    return key.get() &&
           RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
}

// A value or subkey that does not exist gives false, the same as a failed delete.
bool DeleteStateValue(const std::string& subkey, const std::string& name) {
    Key key(subkey, false);
    return key.get() && RegDeleteValueA(key.get(), name.c_str()) == ERROR_SUCCESS;
}

std::vector<StateValue> ListStateValues(const std::string& subkey) {
    std::vector<StateValue> values;
    Key key(subkey, false);
    if (!key.get())
        return values;
    for (DWORD index = 0;; ++index) {
        char name[1024];
        // The call overwrites length with the name's own length, so it has to be set to the buffer
        // size again for each index.
        DWORD length = sizeof name, type = 0, size = 0;
        if (RegEnumValueA(key.get(), index, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        StateValue value{name, type, {}};
        // The enumeration fetched no data, so the text takes a second lookup by name. If that
        // fails, the entry stays in the list with an empty text.
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            ReadStateString(subkey, value.name, value.text);
        values.push_back(value);
    }
    return values;
}

} // namespace flowupd

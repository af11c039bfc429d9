// The registry: keys, typed values, enumeration, access and errors, and sharing between processes.
#include "registry_writer.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "winrt/registry.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Runs the registry calls against a root in a temporary directory and checks both their status
// codes and the state they leave behind. The fixture points the runtime at its own root before a
// test body runs; Create and Open record the handles they obtain, and TearDown closes them. Query
// reads a value back as raw bytes, so it can be compared exactly with what was set. Sizes and
// lengths are in-out arguments, so a variable used again must be reset or hold what the last call
// left. Two tests also start writer processes on the same root.
std::vector<uint8_t> Bytes(const void* data, size_t size) {
    auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}
// A wide text's bytes including its terminator, as REG_SZ holds them.
std::vector<uint8_t> WideBytes(std::u16string_view text) {
    // The two extra bytes reach past the view's end, so the view must be followed by a terminator,
    // as a literal's is; a view cut from a longer text would pick up the next character instead.
    // For u"abc" this gives 2 * 3 + 2 = 8 bytes.
    return Bytes(text.data(), 2 * text.size() + 2);
}

// Googletest builds a new fixture object for each test, so neither the directory nor the list of
// handles carries over from one test to the next.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override { WinRtSetRoot(root_.Path().c_str()); }
    // Runs before the members are destroyed, so the handles are closed while the temporary
    // directory still exists.
    void TearDown() override {
        for (HKEY key : keys_)
            RegCloseKey(key);
    }
    // For keys the test needs to exist. A failure is recorded but does not stop the test, because
    // ASSERT macros cannot be used in a function that returns a value; the key handed back may
    // then be null.
    HKEY Create(HKEY parent, const char16_t* path, REGSAM access = KEY_ALL_ACCESS,
                DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &key, disposition),
                  ERROR_SUCCESS);
        keys_.push_back(key);
        return key;
    }
    // Leaves judging the status to the caller, so refusals can be tested with it. Only a
    // successful open is recorded, which is why callers may pass an uninitialised handle when they
    // expect failure.
    LSTATUS Open(HKEY parent, const char16_t* path, REGSAM access, HKEY* key) {
        LSTATUS rc = RegOpenKeyExW(parent, path, 0, access, key);
        if (rc == ERROR_SUCCESS)
            keys_.push_back(*key);
        return rc;
    }
    // Asks twice: the first call passes no buffer and learns the type and size, the second fills a
    // vector of that size. For an empty value the vector's pointer may be null, which makes the
    // second call another size query, and the result is an empty vector.
    std::vector<uint8_t> Query(HKEY key, const char16_t* name, DWORD* type = nullptr) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
        std::vector<uint8_t> data(size);
        EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
        return data;
    }

    testsupport::TempDir root_;
    // Handles that TearDown still has to close. A test that closes one itself must take it out of
    // here first.
    std::vector<HKEY> keys_;
};

TEST_F(RegistryTest, KeysAreCreatedOnceAndOpenedWithoutRegardToCase) {
    DWORD disposition = 0;
    // One call makes the whole path: nothing exists under this root yet, so the levels above the
    // last are created along with it.
    Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvara Group\\FaultTap", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    Create(HKEY_LOCAL_MACHINE, u"software\\KELVARA GROUP\\faulttap", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    HKEY key;
    // The trailing backslash is ignored and does not ask for a sub-key with an empty name.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Kelvara Group\\FaultTap\\", KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Kelvara Group\\Missing", KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // The key was made under the machine root only, so the user root must not show it.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Kelvara Group", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // '/' belongs to the name.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software/Kelvara Group", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// Writes through one path and reads through the other, which proves that both lead to the same
// stored key and not to a copy.
TEST_F(RegistryTest, ClassesRootIsTheMachineClassesKey) {
    HKEY key = Create(HKEY_CLASSES_ROOT, u"Talvex.Coder\\CLSID");
    const char16_t clsid[] = u"{00000000-0000-0000-0000-000000000001}";
    // A null name sets the default value, and the empty name in the query below reads the same
    // one. The size counts the terminator: 38 characters and one more make 78 bytes.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid), sizeof clsid),
              ERROR_SUCCESS);
    HKEY same;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Talvex.Coder\\CLSID", KEY_READ, &same),
              ERROR_SUCCESS);
    EXPECT_EQ(Query(same, u""), Bytes(clsid, sizeof clsid));
}

TEST_F(RegistryTest, TypedValuesComeBackByteForByte) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Values");
    const DWORD number = 0x12345678;
    // Zero bytes at the start, in the middle and at the end show that the stored length decides
    // where the data stops, not a terminator.
    const uint8_t binary[] = {0, 1, 0, 0xFF, 0};
    // The written \0 ends "second" and the literal's own terminator is the closing empty text, so
    // sizeof gives 6 + 7 + 1 = 14 characters, or 28 bytes.
    const char16_t multi[] = u"first\0second\0"; // two texts and the closing empty one
    // Six bytes with no terminator: the wide calls must hand back exactly these and not add one.
    const char16_t unterminated[] = {u'a', u'b', u'c'};
    const struct {
        const char16_t* name;
        DWORD type;
        std::vector<uint8_t> data;
    } cases[] = {
        {u"Text", REG_SZ, WideBytes(u"C:\\Program Files\\Talvex")},
        {u"Expand", REG_EXPAND_SZ, WideBytes(u"%SystemRoot%\\x")},
        {u"Multi", REG_MULTI_SZ, Bytes(multi, sizeof multi)},
        {u"Number", REG_DWORD, Bytes(&number, sizeof number)},
        {u"Blob", REG_BINARY, Bytes(binary, sizeof binary)},
        {u"Empty", REG_BINARY, {}},
        {u"NoTerminator", REG_SZ, Bytes(unterminated, sizeof unterminated)},
        {u"", REG_SZ, WideBytes(u"default value")},
    };
    // All values are set before the first is read, so a value that overwrote another or changed
    // its type would show up in the second loop.
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    for (const auto& c : cases) {
        DWORD type = 0;
        EXPECT_EQ(Query(key, c.name, &type), c.data);
        EXPECT_EQ(type, c.type);
    }
    // A size query for a value that is not there must fail, and not succeed with size 0 as it does
    // for "Empty".
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SmallBufferGivesMoreDataAndTheSizeNeeded) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex");
    std::vector<uint8_t> text = WideBytes(u"ALV4.7 install"); // 30 bytes
    ASSERT_EQ(RegSetValueExW(key, u"ALV4.7", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())),
              ERROR_SUCCESS);
    // One byte short of the 30 needed, the closest size that must still be refused.
    std::vector<uint8_t> buffer(text.size() - 1, 0xEE);
    DWORD size = static_cast<DWORD>(buffer.size());
    EXPECT_EQ(RegQueryValueExW(key, u"alv4.7", nullptr, nullptr, buffer.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, text.size());
    // The failed call left 30 in size, so it serves both as the new buffer size and as the
    // capacity passed to the next call.
    buffer.resize(size);
    EXPECT_EQ(RegQueryValueExW(key, u"ALV4.7", nullptr, nullptr, buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(buffer, text);

    // Enumeration says the same, with the name handed over.
    WCHAR name[16];
    // Counted in characters with room for the terminator on the way in, and without the terminator
    // on the way out: 16 goes in and 6 comes back for "ALV4.7".
    DWORD length = 16;
    // Claims only 4 bytes although the buffer now has 30, so the data is refused while the name
    // still fits.
    size = 4;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, buffer.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(std::u16string(name, length), u"ALV4.7");
}

// The garbage is written before the test's first registry call, so that call is the one that meets
// it. Creating must fail just as opening does; a create that started a fresh registry would
// destroy what could still be recovered from the file.
TEST_F(RegistryTest, DamagedRegistryFileIsReportedAndLeftAsItWas) {
    const std::string path = root_.Path() + "/registry.db";
    const std::string garbage(4096, 'x');
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(garbage.data(), 1, garbage.size(), file);
    std::fclose(file);

    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Twice the size of the garbage, so bytes added to the file would be read too and make the
    // comparison fail, as a shortened file would.
    std::string after(8192, '\0');
    after.resize(std::fread(after.data(), 1, after.size(), file));
    std::fclose(file);
    EXPECT_EQ(after, garbage);
}

TEST_F(RegistryTest, NarrowCallsConvertTextsAndCountTheirOwnBytes) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex");
    // The sharp s and the umlaut take two bytes each in UTF-8, so 5 characters make 7 bytes.
    // Stored wide, the same text takes 12 bytes with its terminator.
    const char narrow[] = "Grüße"; // 7 bytes and the terminator
    ASSERT_EQ(
        RegSetValueExA(key, "Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(narrow), sizeof narrow),
        ERROR_SUCCESS);
    EXPECT_EQ(Query(key, u"GREETING"), WideBytes(u"Grüße"));

    DWORD size = 0, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "greeting", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // The size reported is that of the converted text, 8 bytes, and not the 12 that are stored.
    // The next read passes this 8 on as its capacity, which is exactly the length of out.
    EXPECT_EQ(size, sizeof narrow);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    char out[sizeof narrow];
    ASSERT_EQ(RegQueryValueExA(key, "Greeting", nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(out, narrow);

    const DWORD number = 7; // numbers are not converted
    ASSERT_EQ(RegSetValueExA(key, "Disable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    DWORD read = 0;
    // Must be set again, because size still holds the 8 bytes of the text read before.
    size = sizeof read;
    ASSERT_EQ(RegQueryValueExA(key, "DISABLE", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read, number);
}

TEST_F(RegistryTest, NarrowEnumerationAndDeletionUseUtf8Names) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex");
    const char text[] = "1.2";
    // Passes 3 bytes, leaving out the terminator. The enumeration below must give back the same 3:
    // had a terminator been added, the string built from size would differ from "1.2".
    ASSERT_EQ(RegSetValueExA(key, "V:Grüße", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 3),
              ERROR_SUCCESS);
    const DWORD number = 9;
    ASSERT_EQ(RegSetValueExA(key, "U:a", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);

    char name[16];
    // The name has 7 characters, so 8 would be enough if characters were counted with the
    // terminator. The refusal shows that the narrow call counts UTF-8 bytes.
    DWORD length = 8; // "V:Grüße" is 9 bytes
    EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // The failed call may have changed length, so the full capacity is given again.
    length = sizeof name;
    DWORD type = 0;
    char data[8] = {};
    DWORD size = sizeof data;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "V:Grüße");
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::string(data, size), "1.2");

    // The lower-case v removes the value stored as "V:", and the second delete then finds nothing
    // under the original spelling.
    ASSERT_EQ(RegDeleteValueA(key, "v:Grüße"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "V:Grüße"), ERROR_FILE_NOT_FOUND);
    length = sizeof name;
    // With the first value gone, the second has moved up to index 0.
    ASSERT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "U:a");
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
}

TEST_F(RegistryTest, EnumerationOrderEndAndShortNameBuffers) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Enum");
    // Created out of alphabetical order, so the sorted result expected below cannot be mistaken
    // for the order of creation.
    for (const char16_t* sub : {u"beta", u"Alpha", u"gamma"})
        Create(key, sub);
    std::vector<std::u16string> subKeys;
    WCHAR name[64];
    DWORD length;
    for (DWORD i = 0;; ++i) {
        // Set on every turn, since the call replaces the capacity with the length of the name it
        // returned. Without this, "Alpha" would leave room for only 5 characters and the next name
        // could be refused.
        length = 64;
        LSTATUS rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        // Only this status ends the loop. Any other failure stops the test at the assertion, which
        // also keeps a lasting error from looping forever.
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        subKeys.emplace_back(name, length);
    }
    EXPECT_EQ(subKeys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
    length = 5; // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    const DWORD one = 1;
    for (const char16_t* value : {u"Zulu", u"Alpha", u"Mike"})
        ASSERT_EQ(RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
                  ERROR_SUCCESS);
    // Sets an existing value under another spelling. It must not add a fourth value, move the
    // first one to the end or rename it.
    ASSERT_EQ(RegSetValueExW(key, u"ZULU", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    std::vector<std::u16string> values;
    for (DWORD i = 0;; ++i) {
        length = 64;
        DWORD type = 0, data = 0, size = sizeof data;
        LSTATUS rc =
            RegEnumValueW(key, i, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        values.emplace_back(name, length);
    }
    // In the order first set, under the name first given.
    EXPECT_EQ(values, (std::vector<std::u16string>{u"Zulu", u"Alpha", u"Mike"}));

    // Deleting value 0 until none is left empties the key.
    int deleted = 0;
    // Index 0 is used each time because the values behind a deleted one move up. With a rising
    // index, deleting "Zulu" and then asking for index 1 would give "Mike" and skip "Alpha".
    for (;;) {
        length = 64;
        if (RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        ASSERT_EQ(RegDeleteValueW(key, name), ERROR_SUCCESS);
        ++deleted;
    }
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(RegDeleteValueW(key, u"Zulu"), ERROR_FILE_NOT_FOUND);
}

// Access is decided by the handle and not by the key: the same write to the same key fails through
// one handle and succeeds through the other.
TEST_F(RegistryTest, HandlesPermitOnlyWhatTheyWereOpenedFor) {
    HKEY writable = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Access");
    HKEY readOnly;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Access", KEY_READ, &readOnly), ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(readOnly, u"X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExW(writable, u"X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    // The value exists by now, so the refusal cannot be taken for a missing value.
    EXPECT_EQ(RegDeleteValueW(readOnly, u"X"), ERROR_ACCESS_DENIED);
    HKEY sub;
    EXPECT_EQ(RegCreateKeyExW(readOnly, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);

    HKEY setOnly;
    // The right to set does not include the right to read, and even asking for the size counts as
    // reading.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Access", KEY_SET_VALUE, &setOnly), ERROR_SUCCESS);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExW(setOnly, u"X", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, DeletingKeysAndStaleHandles) {
    // Both handles stay open while the keys are deleted, so the test can tell a handle to a
    // deleted key from a closed handle and from a missing name.
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Del");
    HKEY child = Create(parent, u"Child");
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(child, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Del"),
              ERROR_ACCESS_DENIED); // has a sub-key
    EXPECT_EQ(RegDeleteKeyW(parent, u"CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_FILE_NOT_FOUND);
    DWORD size = 4;
    // The handle itself is still valid, so the status says that its key is gone, and not that the
    // handle is bad or the value missing.
    EXPECT_EQ(RegQueryValueExW(child, u"V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExW(child, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_KEY_DELETED);

    // A new key of the same name is a different key: its values start empty.
    HKEY again = Create(parent, u"Child");
    // The old "V" must not reappear, although path and name are the same as before.
    EXPECT_EQ(RegQueryValueExW(again, u"V", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // Refused although this test has created nothing below it.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"), ERROR_ACCESS_DENIED);
    HKEY closed = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Closed");
    // Create recorded the handle last, so this removes exactly that one. The test closes it
    // itself, and TearDown must not close the same handle value again.
    keys_.pop_back();
    EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(closed, u"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

// A key read-only for this process's user: reads work, every way to change it or what is below
// it is refused, a mark for another user changes nothing, and clearing the mark gives it back.
TEST_F(RegistryTest, KeysReadOnlyForThisUserRefuseWriteAccess) {
    HKEY locked = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Locked");
    // Has to be made before the mark is set, since creating below a marked key is refused
    // afterwards.
    Create(locked, u"Below");
    const DWORD seven = 7;
    ASSERT_EQ(RegSetValueExW(locked, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(WinRtSetRegKeyReadOnly(locked, nullptr, TRUE), ERROR_SUCCESS);
    HKEY other = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\OthersOnly");
    ASSERT_EQ(WinRtSetRegKeyReadOnly(other, "somebody-else", TRUE), ERROR_SUCCESS);

    // A handle opened before the mark keeps what it was opened for.
    EXPECT_EQ(RegSetValueExW(locked, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4),
              ERROR_SUCCESS);

    constexpr REGSAM kGenericWrite = 0x40000000u;
    // Each row opens or creates one path with one set of rights. The rows show that the mark
    // covers sub-keys and ignores case, and that creating a missing key below it is refused even
    // when only KEY_READ is asked, while an existing one opens for reading.
    const struct {
        const char16_t* path;
        bool create;
        REGSAM access;
        LSTATUS expected;
    } cases[] = {
        {u"SOFTWARE\\Talvex\\Locked", false, KEY_READ, ERROR_SUCCESS},
        {u"SOFTWARE\\Talvex\\Locked", false, KEY_SET_VALUE, ERROR_ACCESS_DENIED},
        {u"SOFTWARE\\Talvex\\Locked", false, KEY_WRITE, ERROR_ACCESS_DENIED},
        {u"SOFTWARE\\Talvex\\Locked", false, KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
        {u"SOFTWARE\\Talvex\\Locked", false, kGenericWrite, ERROR_ACCESS_DENIED},
        {u"SOFTWARE\\Talvex\\Locked", true, KEY_READ | KEY_CREATE_SUB_KEY, ERROR_ACCESS_DENIED},
        {u"software\\talvex\\LOCKED\\below", false, KEY_SET_VALUE, ERROR_ACCESS_DENIED},
        {u"SOFTWARE\\Talvex\\Locked\\Below", false, KEY_READ, ERROR_SUCCESS},
        {u"SOFTWARE\\Talvex\\Locked\\New", true, KEY_READ, ERROR_ACCESS_DENIED},
        {u"SOFTWARE\\Talvex\\Locked\\New\\Deeper", true, KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
        {u"SOFTWARE\\Talvex\\OthersOnly", false, KEY_ALL_ACCESS, ERROR_SUCCESS},
        {u"SOFTWARE\\Talvex\\OthersOnly\\New", true, KEY_ALL_ACCESS, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        HKEY key = nullptr;
        // Calls the functions directly and not through Create, which would report the expected
        // refusals as failures.
        LSTATUS rc = c.create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.path, 0, nullptr, 0, c.access, nullptr,
                                                &key, nullptr)
                              : RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.path, 0, c.access, &key);
        // Narrows each UTF-16 unit to one char for the message, which is enough because the paths
        // in the table are plain ASCII.
        EXPECT_EQ(rc, c.expected) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path))
                                  << " access " << c.access;
        if (rc == ERROR_SUCCESS)
            keys_.push_back(key);
    }
    HKEY probe;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Locked\\New", KEY_READ, &probe),
              ERROR_FILE_NOT_FOUND); // nothing was made below it

    // The most allowed is a handle that reads and does not write.
    HKEY most;
    constexpr REGSAM kMaximumAllowed = 0x02000000u;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Locked", kMaximumAllowed, &most), ERROR_SUCCESS);
    EXPECT_EQ(Query(most, u"V"), Bytes(&seven, 4));
    EXPECT_EQ(RegSetValueExW(most, u"W", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4),
              ERROR_ACCESS_DENIED);

    // The handle is from before the mark and could still set a value above, yet deleting a sub-key
    // through it is refused.
    EXPECT_EQ(RegDeleteKeyW(locked, u"Below"), ERROR_ACCESS_DENIED);
    HKEY below;
    EXPECT_EQ(Open(locked, u"Below", KEY_READ, &below), ERROR_SUCCESS);

    // Another process of the instance keeps to the mark too.
    testsupport::ChildProcess writer(std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_registry_writer",
                                     {root_.Path(), "SOFTWARE\\Talvex\\Locked", "A", "1"});
    // The helper reports the call that failed and its status, and 5 is ERROR_ACCESS_DENIED. It
    // then exits with 1.
    EXPECT_EQ(writer.ReadLine(), "RegCreateKeyExA 5");
    EXPECT_EQ(writer.Wait(), 1);

    // The empty user name clears the mark that was set with a null one, so both stand for this
    // process's user.
    ASSERT_EQ(WinRtSetRegKeyReadOnly(locked, "", FALSE), ERROR_SUCCESS);
    HKEY writable;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Locked\\Below", KEY_WRITE, &writable),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(locked, u"Below"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ValuesWrittenByOtherProcessesAtOnceAreAllRead) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Shared");
    constexpr int kCount = 40;
    // All three writers are started before any is waited for, so that their writes can overlap
    // with each other and with this process's loop.
    std::vector<testsupport::ChildProcess> writers;
    for (const char* prefix : {"A", "B", "C"})
        writers.push_back(StartWriter(root_.Path(), "software\\talvex\\SHARED", prefix, kCount));
    // This process writes too while the others do.
    const DWORD mine = 99;
    // The same value is set 40 times, so it counts once in the total below.
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(RegSetValueExW(key, u"Mine", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mine), 4),
                  ERROR_SUCCESS);
    // Reading starts only after every writer has ended, so a missing value is a lost write and not
    // one still to come.
    for (testsupport::ChildProcess& writer : writers)
        EXPECT_EQ(writer.Wait(), 0);

    for (const char* prefix : {"A", "B", "C"}) {
        // Samples 0, 13, 26 and 39, which takes in the first and the last number of each writer.
        for (int i = 0; i < kCount; i += 13) {
            std::string name = prefix + std::to_string(i);
            DWORD value = 0, size = sizeof value;
            ASSERT_EQ(
                RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS)
                << name;
            EXPECT_EQ(value, static_cast<DWORD>(i));
        }
        char done[8] = {};
        DWORD size = sizeof done;
        std::string name = std::string(prefix) + "Done";
        ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(done), &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(done, "yes");
    }
    DWORD index = 0;
    WCHAR name[32];
    DWORD length = 32;
    // Stops at any status other than success. An early error is still caught, since the count
    // would then be too low.
    while (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        ++index;
        length = 32;
    }
    // Each of the 3 writers leaves 40 numbers and its "Done" value, and this process adds "Mine":
    // 3 * 41 + 1 = 124. A lost or doubled value changes the sum.
    EXPECT_EQ(index, static_cast<DWORD>(3 * (kCount + 1) + 1));
}

} // namespace

namespace {

// Enumeration continues where the last index stopped; a change to the key between two indexes is
// seen as if every index were counted afresh.
TEST_F(RegistryTest, EnumerationByIndexSeesChangesBetweenCalls) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Cursor");
    const DWORD one = 1;
    for (const char16_t* value : {u"A", u"B", u"C", u"D"})
        ASSERT_EQ(RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
                  ERROR_SUCCESS);
    // Gives the name at an index, or the last digit of the status in angle brackets, so that both
    // outcomes can be compared as text. The brackets keep a status from looking like one of the
    // one-letter names.
    auto at = [&](DWORD index) {
        WCHAR name[16];
        DWORD length = 16;
        LSTATUS rc = RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        return rc == ERROR_SUCCESS ? std::u16string(name, length)
                                   : u"<" + std::u16string(1, u'0' + rc % 10) + u">";
    };
    EXPECT_EQ(at(0), u"A");
    EXPECT_EQ(at(1), u"B");
    ASSERT_EQ(RegDeleteValueW(key, u"A"), ERROR_SUCCESS);
    // Index 1 was the last one read, so merely stepping on from "B" would give "C". Counted afresh
    // without "A", index 2 is "D".
    EXPECT_EQ(at(2), u"D"); // B, C, D now
    ASSERT_EQ(RegSetValueExW(key, u"E", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    EXPECT_EQ(at(3), u"E");
    // Going back to a lower index must work as well as going on.
    EXPECT_EQ(at(1), u"C");
    EXPECT_EQ(at(2), u"D");
    EXPECT_EQ(at(4), u"<9>"); // ERROR_NO_MORE_ITEMS, 259
}

} // namespace

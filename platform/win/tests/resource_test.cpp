// Resources of libraries and of the program: loading a library for its resources alone, finding
// resources by type, name and language, string tables, and the section's reader on damaged bytes.
#include "testsupport/temp_dir.h"
#include "winrt/resources.h"
#include "winrt/resourcetable.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace {

// Loads libraries built for the tests, either as data only or as running code, and checks what the
// resource calls find in them and which error they leave when they fail. DataModule holds a
// data-only handle for the length of a test, ResourceBytes copies out what a Find call located,
// and LoadString results are compared with their exact lengths. The last test needs no library: it
// serializes entries in memory, damages the bytes and expects the parser to refuse them.
const std::string kTestDir = TALVEX_TEST_BIN_DIR;
// Built from kTestDir, which must stay declared above it, since constants in one file are
// initialised in order of declaration.
const std::string kResTest = kTestDir + "/resources/ResTest.so";

// A file that cannot be opened gives an empty string and no error, so callers have to check for
// that themselves.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the string from pointer and size, so zero bytes are kept, and copies the data out of the
// module. Needs a resource that was found; the callers assert that first.
std::string ResourceBytes(HMODULE module, HRSRC found) {
    HGLOBAL data = LoadResource(module, found);
    return {static_cast<const char*>(LockResource(data)), SizeofResource(module, found)};
}

// Owns one handle and frees it once, which is why copying is deleted. A failed load leaves it null
// and is not reported here, so tests check get() before they use it.
class DataModule {
  public:
    explicit DataModule(const std::string& path)
        : module_(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~DataModule() {
        if (module_)
            FreeLibrary(module_);
    }
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;
    HMODULE get() const { return module_; }

  private:
    HMODULE module_;
};

TEST(ResourceModules, ADataFileLoadRunsNoCodeAndNeedsNothingItLinks) {
    // The variable belongs to the whole process, so an earlier load of the library as code would
    // leave it set and spoil the check below.
    unsetenv("RESTEST_CODE_RAN");
    DataModule res(kResTest);
    ASSERT_NE(res.get(), nullptr) << GetLastError();
    EXPECT_EQ(getenv("RESTEST_CODE_RAN"), nullptr);
    EXPECT_EQ(GetProcAddress(res.get(), "ResTestAnswer"), nullptr);

    // The library cannot run (what it needs is not where the loader looks), but its resources read.
    std::string needs = kTestDir + "/resources/NeedsMissing.dll";
    // The failed normal load comes first, to show that the data load after it succeeds for a
    // library that really cannot run.
    EXPECT_EQ(LoadLibraryA(needs.c_str()), nullptr);
    DataModule data(needs);
    ASSERT_NE(data.get(), nullptr) << GetLastError();
    WCHAR text[64];
    EXPECT_EQ(LoadStringW(data.get(), 100, text, 64), 24);

    // Loaded as a library, its code runs and its resources are the same.
    HMODULE code = LoadLibraryA(kResTest.c_str());
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(getenv("RESTEST_CODE_RAN"), "1");
    EXPECT_EQ(LoadStringW(code, 1, text, 64), 5);
    FreeLibrary(code);
}

TEST(ResourceModules, LoadFailuresSayWhy) {
    testsupport::TempDir dir;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before anything tries to load it.
    std::ofstream(dir / "Text.dll") << "not a library";
    struct Case {
        std::string path;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {dir / "Missing.dll", LOAD_LIBRARY_AS_DATAFILE, ERROR_MOD_NOT_FOUND},
        {dir / "Text.dll", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
        {dir / "Text.dll", LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE,
         ERROR_BAD_EXE_FORMAT},
        {kResTest, 0x00000100, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Cleared each time, so an error left over from the previous row cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExA(c.path.c_str(), nullptr, c.flags), nullptr) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // A library without resources loads; finding one says the section is missing.
    DataModule plain(kTestDir + "/TestLib.dll");
    ASSERT_NE(plain.get(), nullptr);
    EXPECT_EQ(FindResourceW(plain.get(), MAKEINTRESOURCEW(1), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    // A freed data module is refused, not read.
    HMODULE freed = LoadLibraryExA(kResTest.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // Freed by hand and not held in a DataModule, whose destructor would free it once more.
    ASSERT_TRUE(FreeLibrary(freed));
    EXPECT_FALSE(FreeLibrary(freed));
    EXPECT_EQ(FindResourceW(freed, MAKEINTRESOURCEW(1), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ResourceModules, FindsByTypeNameAndLanguage) {
    DataModule res(kResTest);
    ASSERT_NE(res.get(), nullptr);
    const std::string payload =
        Bytes(std::string(TALVEX_SOURCE_DIR) + "/platform/win/tests/resources/payload.bin");
    // An empty payload would let a lookup that returns no bytes pass as a match.
    ASSERT_FALSE(payload.empty());
    // MAKELANGID puts the sublanguage above the low ten bits: (1 << 10) | 0x0c = 0x040C.
    const WORD french = MAKELANGID(0x0c, 1);
    struct Case {
        const char* what;
        LPCWSTR type;
        LPCWSTR name;
        WORD language;
        bool exact;
        DWORD error; // 0: found, with the payload's bytes
    } cases[] = {
        {"by number", RT_RCDATA, MAKEINTRESOURCEW(1), 0, false, 0},
        {"named type and name, any case", u"template", u"MainForm", 0, false, 0},
        {"named type of a keyword", u"PNG", u"logo", 0, false, 0},
        {"numeric type", MAKEINTRESOURCEW(256), MAKEINTRESOURCEW(300), 0, false, 0},
        {"'#' number", u"#256", u"#300", 0, false, 0},
        {"only language, asked for neutrally", RT_RCDATA, MAKEINTRESOURCEW(7), 0, false, 0},
        {"that language exactly", RT_RCDATA, MAKEINTRESOURCEW(7), french, true, 0},
        {"another language exactly", RT_RCDATA, MAKEINTRESOURCEW(7), MAKELANGID(LANG_ENGLISH, 1), true,
         ERROR_RESOURCE_LANG_NOT_FOUND},
        {"unknown name", RT_RCDATA, MAKEINTRESOURCEW(99), 0, false, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"unknown type", RT_BITMAP, MAKEINTRESOURCEW(1), 0, false, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        // The two functions take type and name in opposite order.
        HRSRC found = c.exact ? FindResourceExW(res.get(), c.type, c.name, c.language)
                              : FindResourceW(res.get(), c.name, c.type);
        if (c.error) {
            EXPECT_EQ(found, nullptr) << c.what;
            EXPECT_EQ(GetLastError(), c.error) << c.what;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.what << ": " << GetLastError();
        EXPECT_EQ(ResourceBytes(res.get(), found), payload) << c.what;
    }
    HRSRC viaAnsi = FindResourceA(res.get(), "MAINFORM", "Template");
    ASSERT_NE(viaAnsi, nullptr);
    EXPECT_EQ(ResourceBytes(res.get(), viaAnsi), payload);
}

TEST(ResourceModules, StringTables) {
    DataModule res(kResTest);
    ASSERT_NE(res.get(), nullptr);
    WCHAR buffer[64];
    // Strings are stored in blocks of 16: the block is id / 16 + 1 and the place in it id % 16. So
    // 17 is entry 1 of block 2, 31 its last entry, and 4096 the first of block 257. An id without
    // a string gives length 0 and an empty buffer.
    struct Case {
        UINT id;
        std::u16string text;
    } cases[] = {
        {1, u"Hello"},
        {2, u"Line one\nLine two\t\"quoted\" and \"escaped\""},
        {17, u"Größe ✓ 𝄞"},
        {31, u"last of its block"},
        {4096, u"a block of its own"},
        {0, u""},
        {3, u""},
        {18, u""},
        {70000, u""},
    };
    for (const Case& c : cases) {
        int n = LoadStringW(res.get(), c.id, buffer, 64);
        EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(n)), c.text) << c.id;
        EXPECT_EQ(buffer[n], 0) << c.id;
    }
    // A short buffer takes what fits and its terminator; size 0 gives the string itself.
    EXPECT_EQ(LoadStringW(res.get(), 1, buffer, 3), 2);
    EXPECT_EQ(std::u16string(buffer), u"He");
    const WCHAR* direct = nullptr;
    // With size 0 the buffer argument is taken as the address of a pointer, which is set to the
    // stored text. That text need not be terminated, so the returned length has to be used; it is
    // 10 because the last symbol takes two UTF-16 units.
    EXPECT_EQ(LoadStringW(res.get(), 17, reinterpret_cast<LPWSTR>(&direct), 0), 10);
    EXPECT_EQ(std::u16string(direct, 10), u"Größe ✓ 𝄞");
    // The German table is chosen only when asked for; the user's language here is English.
    HRSRC german = FindResourceExW(res.get(), RT_STRING, MAKEINTRESOURCEW(1), MAKELANGID(LANG_GERMAN, 1));
    ASSERT_NE(german, nullptr);
    std::string block = ResourceBytes(res.get(), german);
    // Each entry is a 16-bit length and then its text. The unused id 0 takes 2 bytes and the
    // length of id 1 another 2, so "Hallo" starts at byte 4 and ends at 4 + 10 = 14.
    ASSERT_GE(block.size(), 14u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(block.data() + 4), 5), u"Hallo");
    // ANSI text is whole characters, cut before one that does not fit.
    char narrow[64];
    EXPECT_EQ(LoadStringA(res.get(), 17, narrow, 64), 16);
    EXPECT_STREQ(narrow, "Größe ✓ 𝄞");
    EXPECT_EQ(LoadStringA(res.get(), 17, narrow, 5), 4);
    EXPECT_STREQ(narrow, "Grö");
    // Three bytes are left beside the terminator. "Gr" takes two and the next character needs two
    // more, so it is dropped whole.
    EXPECT_EQ(LoadStringA(res.get(), 17, narrow, 4), 2);
    EXPECT_STREQ(narrow, "Gr");
    EXPECT_EQ(LoadStringA(res.get(), 99, narrow, 64), 0);
    EXPECT_STREQ(narrow, "");
}

TEST(ResourceModules, TheProgramsOwnResources) {
    WCHAR buffer[64];
    // A null module stands for the running program itself.
    int n = LoadStringW(nullptr, 100, buffer, 64);
    EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(n)), u"the program's own string");
}

TEST(ResourceSection, DamagedBytesAreRefusedWhole) {
    using winrt::resources::Entry;
    using winrt::resources::Key;
    std::vector<Entry> entries = {
        {Key{true, 6, {}}, Key{true, 1, {}}, 0x409, {1, 0, 'A', 0}},
        {Key{false, 0, u"TEMPLATE"}, Key{false, 0, u"MAIN"}, 0, {1, 2, 3}},
    };
    std::vector<uint8_t> section = winrt::resources::Serialize(entries);
    std::vector<Entry> read;
    // The undamaged bytes must parse first, or the refusals below would prove nothing.
    ASSERT_TRUE(winrt::resources::Parse(section.data(), section.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].name.name, u"MAIN");
    EXPECT_EQ(read[1].data, (std::vector<uint8_t>{1, 2, 3}));
    // Every cut short of the whole is refused, and so is a count beyond the entries.
    for (size_t cut = 0; cut < section.size(); ++cut)
        EXPECT_FALSE(winrt::resources::Parse(section.data(), cut, &read)) << cut;
    std::vector<uint8_t> more = section;
    // Raises the stored count from 2 to 3 while the bytes still hold two entries.
    more[8] = 3;
    EXPECT_FALSE(winrt::resources::Parse(more.data(), more.size(), &read));
    std::vector<uint8_t> longName = section;
    longName[12 + 8 + 12] = 0xFE; // the second entry's type name length
    EXPECT_FALSE(winrt::resources::Parse(longName.data(), longName.size(), &read));
}

} // namespace

// KVEventU as its callers load it: with its language libraries, and without them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>
#include "alerting/eventclient/src/block_text.h"
#include "alerting/eventclient/include/kveventu.h"
#include "testsupport/event_log.h"
#include "testsupport/win_instance.h"
#include "winrt/dllentry.h"
#include "winrt/eventlog.h"
#include "winrt/registry.h"

namespace {

namespace fs = std::filesystem;
// Loads the built KVEventU library at run time and calls its exports through GetProcAddress, as a
// separate program would. Registry values that steer the library are written before the load,
// because the language is settled while it loads. The callers own the message, detail and extra
// blocks: they pass them in, and the library fills them. Other tests copy the library to a
// directory lacking a companion library to see how it reports the loss, or find it through an
// installed suite's registry entry.
const std::string kLibraryDir = KVEVENTU_DIR;

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Has to run before the library is loaded; a copy already in memory keeps the language it chose.
// The stored size includes the terminator, so "0901" takes 5 bytes.
void SetPreferred(const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvara Group\\Trisk\\Shared Components", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "PreferredLanguage", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
}

// The language code population writes, through the library as loaded.
std::u16string LanguageOfLoadedLibrary() {
    HMODULE library = LoadLibraryA((kLibraryDir + "/KVEventU.dll").c_str());
    // EXPECT with an early return is used because a fatal ASSERT does not compile in a function
    // that returns a value.
    EXPECT_NE(library, nullptr) << GetLastError();
    if (!library)
        return u"";
    auto setApp = reinterpret_cast<int (*)(int)>(GetProcAddress(library, "EVENT_SetAppID"));
    auto populate =
        reinterpret_cast<PFN_EVENT_PopulateEventStructures>(GetProcAddress(library, KVEVENTU_POPULATE_NAME));
    EXPECT_NE(setApp, nullptr);
    EXPECT_NE(populate, nullptr);
    // The three blocks live together on the heap, which keeps them off the stack, and start
    // value-initialised. The names bound below refer into this tuple and are not copies.
    auto blocks = std::make_unique<std::tuple<EventMessageInfo, EventDetailInfo, EventExtraInfo>>();
    auto& [message, detail, extra] = *blocks;
    kveventu::SetField(message.wszSourceIp, u"1.1.1.1");
    // The application is registered first, and population is then called with the same number, 4.
    EXPECT_EQ(setApp(4), 0);
    EXPECT_EQ(populate(4, u"Reporter", &message, &detail, &extra), 0);
    EXPECT_EQ(kveventu::FieldText(message.wszSoftwareName), u"Vorholt");
    FreeLibrary(library);
    // Reading after FreeLibrary is fine because the block belongs to this function and not to the
    // library.
    return kveventu::FieldText(detail.wszLanguageCode);
}

TEST(KVEventULibraryTest, LoadsWithItsLanguageLibraries) {
    testsupport::WinInstance win;
    // English and one other language: the other is chosen, unless English is preferred.
    EXPECT_EQ(LanguageOfLoadedLibrary(), u"0701");
    // The first load was released inside the helper, so the next one starts afresh and sees this
    // preference.
    SetPreferred("0901");
    EXPECT_EQ(LanguageOfLoadedLibrary(), u"0901");
}

TEST(KVEventULibraryTest, WithoutLanguageLibraryTheLoadFailsAndSaysWhy) {
    testsupport::WinInstance win;
    fs::path alone = fs::path(win.Root()) / "alone";
    fs::create_directories(alone);
    // Copying just the library leaves its language folders behind. The copy ends in .so while the
    // load asks for .dll; the emulated loader maps one to the other.
    fs::copy_file(kLibraryDir + "/KVEventU.so", alone / "KVEventU.so");
    EXPECT_EQ(LoadLibraryA((alone / "KVEventU.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    std::string debug = ReadFile(win.Path("debug.log"));
    EXPECT_NE(debug.find("KVEventU.dll: Error loading language resource DLL (kvEvtRes.dll)"),
              std::string::npos);
    // The log must also name the full path that was tried, which lies beside the copy. This shows
    // that the search follows the library's own directory.
    EXPECT_NE(
        debug.find((alone / "Res09/kvEvtRes.dll").string() + "   : The specified module could not be found."),
        std::string::npos)
        << debug;
    std::optional<testsupport::EventRecord> record = testsupport::NewestEvent();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, 0xC0000101u);
    // A search with rfind from position 0 can match at the start alone, so this is a prefix test
    // that tolerates whatever follows.
    EXPECT_EQ(record->firstString.rfind(
                  u"Alvend Event Interface: KVEventU.dll: Error loading language resource DLL", 0),
              0u);
}

TEST(KVEventULibraryTest, ClientSettingsRoundTrip) {
    testsupport::WinInstance win;
    HMODULE library = LoadLibraryA((kLibraryDir + "/KVEventU.dll").c_str());
    ASSERT_NE(library, nullptr) << GetLastError();
    auto setApp = reinterpret_cast<int (*)(int)>(GetProcAddress(library, "EVENT_SetAppID"));
    auto get = reinterpret_cast<int (*)(EventClientSettings*)>(
        GetProcAddress(library, "EVENT_GetEventClientConfig"));
    auto set = reinterpret_cast<int (*)(const EventClientSettings*)>(
        GetProcAddress(library, "EVENT_ConfigureEventClient"));
    auto resolve = reinterpret_cast<decltype(&EVENT_GetEventMgrConfig)>(
        GetProcAddress(library, "EVENT_GetEventMgrConfig"));
    auto configured =
        reinterpret_cast<int (*)()>(GetProcAddress(library, "EVENT_HasEventClientBeenConfigured"));
    // All five exports are checked before the first call, since calling through a missing one
    // would crash the test program.
    ASSERT_TRUE(setApp && get && set && resolve && configured);
    ASSERT_EQ(setApp(4), 0);
    EXPECT_EQ(configured(), 0); // the key exists, with no values
    EventClientSettings folder{};
    folder.dwVersion = 1;
    folder.dwTransport = 1;
    kveventu::SetField(folder.wszTarget, u"/srv/central");
    ASSERT_EQ(set(&folder), 0);
    EXPECT_EQ(configured(), 1);
    EventClientSettings read{};
    ASSERT_EQ(get(&read), 0);
    EXPECT_EQ(read.dwTransport, 1u);
    EXPECT_EQ(kveventu::FieldText(read.wszTarget), u"/srv/central");
    // Never set above, so it has to come back as the zero it was stored with.
    EXPECT_EQ(read.dwFolderLocked, 0u);
    char16_t target[260], logical[260];
    // Starting at -1 makes the later check for usePipe 0 prove that the call wrote the value.
    int fromDirectory = -1, usePipe = -1, defaultServer = -1;
    // Here 1 means resolved and 0 not, unlike the calls around it, which return 0 for success. The
    // 260 is the capacity of both arrays in characters.
    ASSERT_EQ(resolve(nullptr, 4, target, logical, 260, &fromDirectory, &usePipe, &defaultServer), 1);
    EXPECT_EQ(std::u16string(target), u"/srv/central");
    EXPECT_EQ(usePipe, 0);
    // A remote name too long for a computer: not reached, and this computer's settings are not read.
    EXPECT_EQ(
        resolve(u"ABCDEFGHIJKLMNOPQRST", 4, target, logical, 260, &fromDirectory, &usePipe, &defaultServer),
        0);
    // The array still held /srv/central from the call before, so a failed lookup must clear it and
    // not leave an old target for the caller to use.
    EXPECT_EQ(target[0], 0);
    // A copy of settings that were just accepted, differing in the version alone, so the refusal
    // can have no other cause.
    EventClientSettings wrongVersion = folder;
    wrongVersion.dwVersion = 2;
    EXPECT_EQ(set(&wrongVersion), 1);
    FreeLibrary(library);
}

TEST(KVEventULibraryTest, InstalledForTheSuiteItGivesTheSuitesTexts) {
    testsupport::WinInstance win;
    ASSERT_TRUE(win.InstallAlerting());
    char16_t dir[260] = {};
    // In bytes on the way in, 520 for the 260 characters; the query replaces it with the size it
    // stored.
    DWORD size = sizeof dir, type = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\TxPAL\\CurrentVersion", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(u"ALV4.7"), nullptr, &type,
                               reinterpret_cast<LPBYTE>(dir), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The library is loaded from the directory the installation registered, not from the build
    // directory, so its texts are the suite's own.
    std::u16string library = std::u16string(dir) + u"\\kveventu.dll";
    HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(library.c_str()));
    ASSERT_NE(module, nullptr) << GetLastError();
    using Query = int (*)(int, int, EventMessageInfo*, EventDetailInfo*, EventExtraInfo*, char16_t*, int);
    auto queryShort = reinterpret_cast<Query>(GetProcAddress(module, "EVENT_QueryMessageTextShort"));
    auto queryLong = reinterpret_cast<Query>(GetProcAddress(module, "EVENT_QueryMessageText"));
    ASSERT_TRUE(queryShort && queryLong);
    auto blocks = std::make_unique<std::tuple<EventMessageInfo, EventDetailInfo, EventExtraInfo>>();
    auto& [message, detail, extra] = *blocks;
    kveventu::SetField(message.wszSourceIp, u"1.1.1.1");
    reinterpret_cast<int (*)(int)>(GetProcAddress(module, "EVENT_SetAppID"))(4);
    char16_t text[64];
    ASSERT_EQ(queryShort(4, 1804, &message, &detail, &extra, text, 64), 0);
    EXPECT_EQ(std::u16string(text), u"Virus cleaned");
    // Asking for a text also fills the blocks: the language code was not set here.
    EXPECT_EQ(kveventu::FieldText(detail.wszLanguageCode), u"0901");
    // An event number without a text of its own still succeeds and gives the general text.
    ASSERT_EQ(queryShort(4, 4242, &message, &detail, &extra, text, 64), 0);
    EXPECT_EQ(std::u16string(text), u"Undefined event"); // string 153
    char16_t longText[1024];
    ASSERT_EQ(queryLong(4, 2001, &message, &detail, &extra, longText, 1024), 0);
    // The placeholder is expected as it stands, so this query returns the text without filling it
    // in.
    EXPECT_EQ(std::u16string(longText).rfind(u"This is a test alert of %SOFTWARENAME%", 0), 0u);
    FreeLibrary(module);
}

} // namespace

namespace {

using GetDefault = int (*)(char16_t*, char16_t*, int);

// EVENT_GetDefaultPublishedAlv of the library in dir: its result and the two texts.
std::tuple<int, std::u16string, std::u16string> DefaultPublished(const std::string& dir) {
    HMODULE library = LoadLibraryA((dir + "/KVEventU.dll").c_str());
    EXPECT_NE(library, nullptr) << GetLastError();
    if (!library)
        return {-1, u"", u""};
    auto get = reinterpret_cast<GetDefault>(GetProcAddress(library, "EVENT_GetDefaultPublishedAlv"));
    char16_t name[260] = u"-", server[260] = u"-";
    int result = get(name, server, 0);
    EXPECT_EQ(get(nullptr, server, 0), 5);
    FreeLibrary(library);
    return {result, name, server};
}

TEST(KVEventULibraryTest, TheDefaultPublishedServerComesFromTheDirectory) {
    testsupport::WinInstance win;
    SetPreferred("0901");
    // With no directory entries the result is 12 and neither text is touched.
    EXPECT_EQ(DefaultPublished(kLibraryDir), std::make_tuple(12, std::u16string(u"-"), std::u16string(u"-")))
        << "nothing published";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\DirLookup", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Default", 0, REG_SZ, reinterpret_cast<const BYTE*>("Main"), 5);
    HKEY published = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, "Published", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &published, nullptr),
              ERROR_SUCCESS);
    // The default says Main and the published entry main. The match ignores case, and the name
    // comes back as it is spelled here.
    RegSetValueExA(published, "main", 0, REG_SZ, reinterpret_cast<const BYTE*>("ALVMAIN"), 8);
    RegCloseKey(published);
    RegCloseKey(key);
    EXPECT_EQ(DefaultPublished(kLibraryDir),
              std::make_tuple(0, std::u16string(u"main"), std::u16string(u"ALVMAIN")));

    // The lookup library is found beside KVEventU only.
    fs::path alone = fs::path(win.Root()) / "alone";
    // Everything is copied and one library removed, with the published entry still in the
    // registry. The result 11 therefore comes from the missing lookup library, distinct from the
    // 12 for nothing published.
    fs::copy(kLibraryDir, alone, fs::copy_options::recursive);
    fs::remove(alone / "DirLookup.so");
    EXPECT_EQ(DefaultPublished(alone.string()),
              std::make_tuple(11, std::u16string(u"-"), std::u16string(u"-")));
}

} // namespace

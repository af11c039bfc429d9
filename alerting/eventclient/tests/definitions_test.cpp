// Event definitions, their defaults and language folders, the variable table and template expansion.
#include <gtest/gtest.h>

#include <string>
#include "alerting/eventclient/src/block_text.h"
#include "alerting/eventclient/src/definitions.h"
#include "testsupport/win_instance.h"
#include "alerting/eventclient/src/variables.h"
#include "winrt/registry.h"
#include "winrt/resources.h"

namespace {

using kveventu::FieldText;
using kveventu::SetField;

// Covers the way from a stored event definition to the finished alert text. The fixture writes
// definitions and defaults for two language codes below the events root, loads the defaults and
// lets the tests read events into a pair of blocks. Definitions come back with their variables
// still in percent signs. The template tests then fill such blocks by hand, build the variable
// table and check expansion and shortening without any registry.
void SetValue(const std::u16string& key, const char16_t* name, const std::u16string& text) {
    HKEY handle = nullptr;
    std::u16string path = std::u16string(kveventu::kEventsRoot) + u"\\" + key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(handle, reinterpret_cast<LPCWSTR>(name), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(handle);
}

void SetNumber(const std::u16string& key, const char16_t* name, DWORD value) {
    HKEY handle = nullptr;
    std::u16string path = std::u16string(kveventu::kEventsRoot) + u"\\" + key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(handle, reinterpret_cast<LPCWSTR>(name), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(handle);
}

// The message and detail blocks of one event, zeroed at the start so that a field the code leaves
// alone reads as empty or 0.
struct Blocks {
    EventMessageInfo message{};
    EventDetailInfo detail{};
};

class DefinitionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetValue(u"0901\\Defaults", u"SHORTDESCRIPT", u"Default short");
        SetValue(u"0901\\Defaults", u"LONGDESCRIPT", u"Default long");
        SetNumber(u"0901\\Defaults", u"SEVERITY", 2);
        // Appended to long texts, whether they come from the event or from the defaults.
        SetValue(u"0901\\Defaults", u"Append", u"(from %COMPUTERNAME%)");
        SetValue(u"0901\\1804", u"ID", u"VIRUS_FOUND");
        SetValue(u"0901\\1804", u"SHORTDESCRIPT", u"Virus found");
        SetValue(u"0901\\1804", u"LONGDESCRIPT", u"Virus %VIRUSNAME% in %FILENAME%");
        SetNumber(u"0901\\1804", u"SEVERITY", 7);
        SetValue(u"0901\\1805", u"LONGDESCRIPT", u"Ends with a point.");
        SetNumber(u"0901\\1805", u"Enabled", 0);
        // Event 1806 is disabled yet marked to alert always; the mark wins and the event reads as
        // enabled.
        SetNumber(u"0901\\1806", u"Enabled", 0);
        SetNumber(u"0901\\1806", u"Always Alert", 1);
        SetValue(u"0701\\1804", u"SHORTDESCRIPT", u"Virus gefunden");
        // Comes last, since the defaults must be in the registry before they are loaded.
        kveventu::LoadDefaults(u"0901");
    }
    // The result tells whether the event is enabled; the blocks are filled for a disabled event
    // too.
    bool Read(int id, Blocks& b, const char16_t* code = u"0901") {
        return kveventu::ReadDefinition(id, &b.message, &b.detail, code, resources_);
    }
    // Declared ahead of the library handle because members are initialised in this order, and the
    // library is to be loaded with the instance in place.
    testsupport::WinInstance win_;
    HMODULE resources_ =
        LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
};

TEST_F(DefinitionsTest, DefinitionsAndTheirDefaults) {
    ASSERT_NE(resources_, nullptr);
    // Fallback works by event, not by value. Event 1804 exists in 0701 with only a short text, so
    // its long text and severity come from the defaults and not from 0901, while 1805 is absent
    // from 0701 and is taken whole from 0901. The stored severity 7 reads back as 4. A text that
    // already ends with a point gets the appended part directly, any other gets a point and a
    // blank first.
    struct Case {
        int id;
        const char16_t* code;
        bool enabled;
        const char16_t *shortText, *longText, *eventName;
        DWORD severity, always;
    } cases[] = {
        {1804, u"0901", true, u"Virus found", u"Virus %VIRUSNAME% in %FILENAME%. (from %COMPUTERNAME%)",
         u"VIRUS_FOUND", 4, 0},
        {1805, u"0901", false, u"Default short", u"Ends with a point.(from %COMPUTERNAME%)", u"", 2, 0},
        {1806, u"0901", true, u"Default short", u"Default long. (from %COMPUTERNAME%)", u"", 2, 1},
        {1804, u"0701", true, u"Virus gefunden", u"Default long. (from %COMPUTERNAME%)", u"", 2, 0},
        {1805, u"0701", false, u"Default short", u"Ends with a point.(from %COMPUTERNAME%)", u"", 2,
         0}, // 0901's
        {4242, u"0901", true, u"Undefined event", u"An event without a definition was raised.", u"", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " in " + std::string(c.code, c.code + 4));
        Blocks b;
        EXPECT_EQ(Read(c.id, b, c.code), c.enabled);
        EXPECT_EQ(FieldText(b.message.wszShortDescript), c.shortText);
        EXPECT_EQ(FieldText(b.message.wszLongDescript), c.longText);
        EXPECT_EQ(FieldText(b.detail.wszEventName), c.eventName);
        EXPECT_EQ(b.message.dwSeverity, c.severity);
        EXPECT_EQ(b.detail.dwAlwaysAlert, c.always);
    }
}

TEST_F(DefinitionsTest, LanguageFolderCandidates) {
    // The first two digits lead to the folder: 0702 and the bare 07 both end at 0701, while 0c03
    // falls back to 0901.
    struct Case {
        const char16_t *code, *folder;
    } cases[] = {
        {u"0701", u"0701"}, {u"0c03", u"0901"}, {u"07", u"0701"}, {u"0702", u"0701"}, {u"0901", u"0901"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kveventu::LanguageFolder(c.code), c.folder);
}

TEST_F(DefinitionsTest, SerialSuffixWhenTheProcessorHasASerial) {
    Blocks b;
    // Has to be set before the read, because the definition's closing text depends on whether this
    // field is filled.
    SetField(b.detail.wszProcessorSerial, u"00000001 00000002 00000003");
    Read(1804, b);
    EXPECT_EQ(
        FieldText(b.message.wszLongDescript),
        u"Virus %VIRUSNAME% in %FILENAME%. (from %COMPUTERNAME% Serial# %PROCESSORSERIAL% IP %SOURCEIP% user "
        u"%USERNAME% running %SOFTWARENAME% %SOFTWAREVERSION% %TASKNAME%)");
}

TEST(TemplateTest, Expansion) {
    auto blocks = std::make_unique<Blocks>();
    EventMessageInfo& m = blocks->message;
    EventDetailInfo& d = blocks->detail;
    SetField(m.wszComputerName, u"HOST1");
    SetField(m.wszLocalTime, u"2004  3  3  9: 5: 7");
    SetField(d.wszVirusName, u"EICAR-Test");
    SetField(d.wszFileName, u"eicar.com");
    // Points into the same block, so the block must live until the table is built; the table takes
    // the file name through this pointer.
    d.pwszFileName = d.wszFileName;
    d.dwNumVirs = 3;
    kveventu::VariableTable table = kveventu::BuildVariables(&m, &d);
    // Guards the number of variables; adding or removing one means changing this count.
    ASSERT_EQ(table.size(), 61u);
    struct Case {
        const char16_t *text, *expanded;
    } cases[] = {
        {u"Virus %VIRUSNAME% in %FILENAME% on %COMPUTERNAME%", u"Virus EICAR-Test in eicar.com on HOST1"},
        {u"%LOCALTIME%", u"2004-03- 3  9:05:07"},
        {u"serial %PROCESSORSERIAL%.", u"serial '_'."},
        {u"%NOSUCHNAME% stays", u"NOSUCHNAME stays"},
        {u"100% sure", u"100% sure"},
        {u"a%%b", u"ab"},
        {u"%virusname%", u"virusname"}, // names are case-sensitive
        {u"%NUMVIRS% found", u"3 found"},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kveventu::ExpandTemplate(c.text, table), c.expanded);
    std::u16string longName(300, u'x');
    SetField(d.wszInfo, u"");
    // An unknown name is inserted as text and shortened like a value: 123 characters of start, 3
    // points and 128 of tail make 254.
    std::u16string expanded = kveventu::ExpandTemplate(u"%" + longName + u"%", table);
    EXPECT_EQ(expanded.size(), 254u);
}

TEST(TemplateTest, PathShortening) {
    // The tail from the backslash has 9 characters, so the start gets 256 - 9 - 5 = 242 and the
    // total is 254.
    std::u16string path = std::u16string(300, u'a') + u"\\file.txt";
    std::u16string shortened = kveventu::ShortenPath(path, 256);
    EXPECT_EQ(shortened.size(), 254u);
    EXPECT_EQ(shortened.substr(shortened.size() - 12), u"...\\file.txt");
    // Without a backslash the tail is half the limit: 30000 - 15000 - 5 = 14995 characters come
    // before the points.
    std::u16string plain(40000, u'b');
    std::u16string cut = kveventu::ShortenPath(plain, 30000);
    EXPECT_EQ(cut.size(), 29998u);
    EXPECT_EQ(cut.substr(14995, 3), u"...");
    // The limit itself is already too long: 255 characters stay whole and 256 are cut to 254.
    EXPECT_EQ(kveventu::ShortenPath(std::u16string(255, u'c'), 256).size(), 255u);
    EXPECT_EQ(kveventu::ShortenPath(std::u16string(256, u'c'), 256).size(), 254u);
    // Mail recipients are shortened in the block before the table takes them.
    auto blocks = std::make_unique<Blocks>();
    SetField(blocks->detail.wszMailToName, std::u16string(1000, u'm'));
    kveventu::VariableTable table = kveventu::BuildVariables(&blocks->message, &blocks->detail);
    // Looks at the block and not at the table, as the shortening in place is what callers see.
    EXPECT_EQ(FieldText(blocks->detail.wszMailToName).size(), 254u);
}

} // namespace

// The product's notes.ini settings: database names and paths, installed products, the switches, the
// hook check with the hold mark, the console line of two texts, replication and version values.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/serverlink.h"
#include "winrt/versionrecord.h"
#include "base/fs/CVH_UT_FileVersion.h"
#include "base/store/CVH_UT_HookCheck.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_NumberText.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "tests/fixtures/msgdrv_fixture.h"
#include "testsupport/temp_instance.h"

using testsupport::IniLines;
using testsupport::TempInstance;

namespace {

std::string Native(CVH_UT_String str) {
    // A null pointer becomes an empty string here, since building a std::string from null is
    // undefined.
    const char* psz = str.GetNative();
    return psz != nullptr ? psz : "";
}

std::string DbPath(WORD wProduct, WORD wKind, BOOL bRelative, BOOL* pbFound) {
    // The starting text makes a call that reports success without writing its result fail the
    // comparison.
    CVH_UT_String path("untouched");
    *pbFound = GetProductDbPath(wProduct, wKind, &path, bRelative);
    return Native(path);
}

} // namespace

TEST(ProductDbNames, EachProductAndKindHasItsVariable) {
    TempInstance inst({{"TALVEX_VHX_CONFIGDB", "vcfg.nsf"},
                       {"TALVEX_VHX_LOGDB", "vlog.nsf"},
                       {"TALVEX_VHX_QUARANTINEDB", "vq.nsf"},
                       {"TALVEX_VHX_UPDATEDB", "vu.nsf"},
                       {"TALVEX_VHX_HELPDB", "vh.nsf"},
                       {"TALVEX_ZBX_CONFIGDB", "zcfg.nsf"},
                       {"TALVEX_ZBX_REPOSITORY", "zrep.nsf"},
                       {"TALVEX_ZBX_HELPDB", "zh.nsf"}});
    const struct {
        WORD product;
        // Kinds can share a variable: for product 1 kinds 2 and 3 both give the log database, for
        // product 2 kinds 2, 3 and 4 all give the repository. Product 2 has none for kind 5, and
        // an unknown product or kind gives FALSE.
        WORD kind;
        const char* name; // nullptr: no variable
    } cases[] = {
        {1, 1, "vcfg.nsf"}, {1, 2, "vlog.nsf"}, {1, 3, "vlog.nsf"}, {1, 4, "vq.nsf"},   {1, 5, "vu.nsf"},
        {1, 6, "vh.nsf"},   {2, 1, "zcfg.nsf"}, {2, 2, "zrep.nsf"}, {2, 3, "zrep.nsf"}, {2, 4, "zrep.nsf"},
        {2, 5, nullptr},    {2, 6, "zh.nsf"},   {1, 7, nullptr},    {3, 1, nullptr},    {0, 0, nullptr},
    };
    for (const auto& c : cases) {
        CVH_UT_String name;
        EXPECT_EQ(GetProductDbFileName(c.product, c.kind, &name), c.name != nullptr ? TRUE : FALSE)
            << c.product << "/" << c.kind;
        if (c.name != nullptr) {
            EXPECT_EQ(Native(name), c.name) << c.product << "/" << c.kind;
        }
    }
}

TEST(ProductDbNames, NothingSetFindsNothing) {
    // An instance without product lines. A missing setting must read as absent or off and never as
    // an error, which is the state before anything is installed.
    TempInstance inst;
    CVH_UT_String value;
    EXPECT_FALSE(GetProductDbFileName(1, 1, &value));
    EXPECT_FALSE(GetProductDbDirectory(&value, FALSE));
    EXPECT_FALSE(GetProductDbPath(1, 1, &value, FALSE));
    EXPECT_FALSE(GetProductTemplatePath(1, 1, &value, FALSE));
    EXPECT_FALSE(IsProductInstalled(VH_PRODUCT_ANTIVIRUS));
    EXPECT_EQ(GetInstalledProducts(), 0);
    EXPECT_FALSE(GetAntivirusLive());
    EXPECT_FALSE(IsErrorReportingDisabled());
    EXPECT_FALSE(IsSharedMailEnabled());
    EXPECT_FALSE(IsExtMgrHookInstalled());
}

TEST(ProductDbDirectory, RelativeToTheDataDirectory) {
    TempInstance inst({{"TALVEX_VHX_CONFIGDB", "cfg.nsf"}});
    const std::string data = inst.dataDir();
    std::string upper = data;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for non-ASCII path bytes.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::string value;
        // The relative form drops the data directory, compared without case, and the separators
        // around the rest: the data directory followed by "//sub/x/" gives "sub/x". A value
        // outside the data directory just loses its trailing separator, so "db/" gives "db".
        std::string relative;
        // The file name is joined to the value as it stands, with a separator added only if none
        // ends it: "db" and "db/" both give "db/cfg.nsf", and a closing backslash counts as a
        // separator too.
        std::string path;         // GetProductDbPath without the relative flag
        std::string relativePath; // and with it
    } cases[] = {
        {data + "/talvex/", "talvex", data + "/talvex/cfg.nsf", "talvex/cfg.nsf"},
        {data + "/talvex", "talvex", data + "/talvex/cfg.nsf", "talvex/cfg.nsf"},
        {upper + "/Talvex", "Talvex", upper + "/Talvex/cfg.nsf", "Talvex/cfg.nsf"},
        {data + "//sub/x/", "sub/x", data + "//sub/x/cfg.nsf", "sub/x/cfg.nsf"},
        {data + "\\talvex\\", "talvex", data + "\\talvex\\cfg.nsf", "talvex/cfg.nsf"},
        {data, "", data + "/cfg.nsf", "cfg.nsf"},
        {"db", "db", "db/cfg.nsf", "db/cfg.nsf"},
        {"db/", "db", "db/cfg.nsf", "db/cfg.nsf"},
        // The data directory as a mere prefix of another name is not the data directory.
        {data + "x/db", data + "x/db", data + "x/db/cfg.nsf", data + "x/db/cfg.nsf"},
        {"/", "", "/cfg.nsf", "cfg.nsf"},
    };
    for (const auto& c : cases) {
        // The setting is changed while the instance runs, so the functions must read it on each
        // call; a remembered value would fail from the second case on.
        CVH_UT_Session::SetEnvironmentValue("TALVEX_DBDIRECTORY", CVH_UT_String(c.value.c_str()));
        CVH_UT_String dir;
        ASSERT_TRUE(GetProductDbDirectory(&dir, TRUE)) << c.value;
        EXPECT_EQ(Native(dir), c.relative) << c.value;
        ASSERT_TRUE(GetProductDbDirectory(&dir, FALSE)) << c.value;
        // Without the relative flag the value comes back exactly as written, trailing separator
        // included.
        EXPECT_EQ(Native(dir), c.value);
        BOOL found = FALSE;
        EXPECT_EQ(DbPath(1, 1, FALSE, &found), c.path) << c.value;
        EXPECT_TRUE(found);
        EXPECT_EQ(DbPath(1, 1, TRUE, &found), c.relativePath) << c.value;
        EXPECT_TRUE(found);
    }
    BOOL found = TRUE;
    DbPath(2, 5, FALSE, &found);
    EXPECT_FALSE(found) << "a kind without a variable has no path";
}

TEST(ProductDbDirectory, EmptyValueGivesTheFileNameAlone) {
    // An empty directory line still counts as set, so the call returns TRUE, while a missing line
    // gives FALSE. No separator goes before the file name, as "/cfg.nsf" would point to the root.
    TempInstance inst({{"TALVEX_DBDIRECTORY", ""}, {"TALVEX_VHX_CONFIGDB", "cfg.nsf"}});
    CVH_UT_String dir("untouched");
    ASSERT_TRUE(GetProductDbDirectory(&dir, TRUE));
    EXPECT_EQ(Native(dir), "");
    for (BOOL relative : {FALSE, TRUE}) {
        BOOL found = FALSE;
        EXPECT_EQ(DbPath(1, 1, relative, &found), "cfg.nsf");
        EXPECT_TRUE(found);
    }
}

TEST(ProductTemplatePath, NameUpToTheLastDotWithNtf) {
    TempInstance inst;
    const std::string data = inst.dataDir();
    const struct {
        const char* file;
        // The text from the last dot on is replaced, so "a.b.nsf" keeps its first dot and gives
        // "a.b.ntf". A name without a dot has nothing to replace and fails; ".nsf" is all
        // extension and still works.
        const char* name; // nullptr: FALSE
    } cases[] = {
        {"a.b.nsf", "a.b.ntf"}, {"cfg.nsf", "cfg.ntf"}, {"talvex/log.nsf", "talvex/log.ntf"},
        {"nodot", nullptr},     {".nsf", ".ntf"},
    };
    for (const auto& c : cases) {
        CVH_UT_Session::SetEnvironmentValue("TALVEX_VHX_LOGDB", CVH_UT_String(c.file));
        CVH_UT_String path;
        EXPECT_EQ(GetProductTemplatePath(1, 2, &path, FALSE), c.name != nullptr ? TRUE : FALSE) << c.file;
        if (c.name == nullptr)
            continue;
        EXPECT_EQ(Native(path), c.name);
        // Here TRUE puts the data directory in front, whereas TRUE in GetProductDbPath asks for
        // the relative path. Take care when passing the flag from one to the other.
        ASSERT_TRUE(GetProductTemplatePath(1, 2, &path, TRUE));
        EXPECT_EQ(Native(path), data + "/" + c.name);
    }
}

TEST(InstalledProducts, WrittenInHexReadInDecimal) {
    TempInstance inst;
    // Both bits in every combination. Up to 3 the hex text and its decimal reading agree: 3 is
    // written as "0003" and read as 3.
    for (WORD mask : {0, 1, 2, 3}) {
        SetInstalledProducts(mask);
        CVH_UT_String raw;
        ASSERT_TRUE(CVH_UT_Session::GetEnvironmentString("TALVEX_INSTALLED_PRODUCTS", &raw));
        char expected[8];
        std::snprintf(expected, sizeof(expected), "%04x", static_cast<unsigned>(mask));
        EXPECT_EQ(Native(raw), expected);
        EXPECT_EQ(GetInstalledProducts(), mask);
        EXPECT_EQ(IsProductInstalled(VH_PRODUCT_ANTIVIRUS), (mask & 1) ? TRUE : FALSE) << mask;
        EXPECT_EQ(IsProductInstalled(VH_PRODUCT_ANTISPAM), (mask & 2) ? TRUE : FALSE) << mask;
        // Product 3 has both bits and counts as installed when at least one of them is set, so
        // masks 1 and 2 are enough.
        EXPECT_EQ(IsProductInstalled(3), mask != 0 ? TRUE : FALSE) << mask;
    }
}

TEST(ProductSwitches, SettingsCombinations) {
    const struct {
        // The three switches read their values differently. Live takes any number but 0, so "5" is
        // on and "x" is off. Error reporting is disabled by exactly "1", so "1 " and "11" do
        // nothing. Shared mail needs a number above 0, so "-1" is off.
        IniLines ini;
        BOOL live;
        BOOL noErrorReports;
        BOOL sharedMail;
    } cases[] = {
        {{{"TALVEX_ANTIVIRUS_LIVE", "1"}, {"TALVEX_DISABLE_ERROR_REPORTING", "1"}, {"Shared_Mail", "2"}},
         TRUE,
         TRUE,
         TRUE},
        {{{"TALVEX_ANTIVIRUS_LIVE", "0"}, {"TALVEX_DISABLE_ERROR_REPORTING", "1 "}, {"Shared_Mail", "1"}},
         FALSE,
         FALSE,
         TRUE},
        {{{"TALVEX_ANTIVIRUS_LIVE", "5"}, {"TALVEX_DISABLE_ERROR_REPORTING", "0"}, {"Shared_Mail", "0"}},
         TRUE,
         FALSE,
         FALSE},
        {{{"TALVEX_ANTIVIRUS_LIVE", "x"}, {"TALVEX_DISABLE_ERROR_REPORTING", "11"}, {"Shared_Mail", "-1"}},
         FALSE,
         FALSE,
         FALSE},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case has an instance of its own, so no setting of the previous case is left in
        // notes.ini.
        TempInstance inst(c.ini);
        EXPECT_EQ(GetAntivirusLive(), c.live) << i;
        EXPECT_EQ(IsErrorReportingDisabled(), c.noErrorReports) << i;
        EXPECT_EQ(IsSharedMailEnabled(), c.sharedMail) << i;
        ++i;
    }
}

TEST(ProductSwitches, AntivirusLiveWrittenOnlyOnChange) {
    TempInstance inst;
    CVH_UT_String raw;
    // Clearing a switch that is already off must not create the line, hence the check that the
    // variable is still absent.
    ClearAntivirusLive();
    EXPECT_FALSE(CVH_UT_Session::GetEnvironmentString("TALVEX_ANTIVIRUS_LIVE", &raw)) << "cleared while off";
    SetAntivirusLive();
    EXPECT_TRUE(GetAntivirusLive());
    // 7 also counts as live but is not what SetAntivirusLive writes, so finding it afterwards
    // proves that the call skipped the write.
    CVH_UT_Session::SetEnvironmentValue("TALVEX_ANTIVIRUS_LIVE", CVH_UT_String("7"));
    SetAntivirusLive();
    ASSERT_TRUE(CVH_UT_Session::GetEnvironmentString("TALVEX_ANTIVIRUS_LIVE", &raw));
    EXPECT_EQ(Native(raw), "7") << "already live: not written";
    ClearAntivirusLive();
    ASSERT_TRUE(CVH_UT_Session::GetEnvironmentString("TALVEX_ANTIVIRUS_LIVE", &raw));
    EXPECT_EQ(Native(raw), "0");
    EXPECT_FALSE(GetAntivirusLive());
}

TEST(ExtMgrHook, InstalledWhenAnEntryIsTheHook) {
    const struct {
        // The list is split at commas, blanks around an entry are dropped and empty entries are
        // ignored. An entry must equal the hook's name as a whole, without regard to case, so
        // "vhxemx" is just another add-in.
        const char* addins;
        BOOL installed;
        BOOL other; // another add-in listed beside it
    } cases[] = {
        {"vhxem", TRUE, FALSE},
        {"VHXEM", TRUE, FALSE},
        {" vhxem , ", TRUE, FALSE},
        {",vhxem,", TRUE, FALSE},
        {"othera,vhxem", TRUE, TRUE},
        {"vhxem,otherb", TRUE, TRUE},
        {"othera, vhxem ,otherb", TRUE, TRUE},
        {"othera vhxem", FALSE, TRUE}, // one entry to the Extension Manager
        {"othera", FALSE, TRUE},
        {"vhxemx", FALSE, TRUE},
        {"xvhxem", FALSE, TRUE},
        {"othera,vhxem2", FALSE, TRUE},
        {", ,", FALSE, FALSE},
        {"", FALSE, FALSE},
    };
    for (const auto& c : cases) {
        TempInstance inst({{"EXTMGR_ADDINS", c.addins}});
        EXPECT_EQ(IsExtMgrHookInstalled(), c.installed) << c.addins;
        // The check object reads the setting when it is built, so it is made after the instance
        // and must agree with the plain function.
        EXPECT_EQ(CVH_UT_HookCheck().IsHookInstalled(), c.installed) << c.addins;
        EXPECT_EQ(IsOtherAddinListed(), c.other) << c.addins;
    }
}

namespace {

// A note of a fresh database on its own instance.
class HoldMark : public ::testing::Test {
  protected:
    // Called by each test instead of SetUp because the ini lines differ. The instance must exist
    // before the database calls. A failed ASSERT leaves just this function, so the handles after
    // it stay null.
    void Open(IniLines ini) {
        m_inst = std::make_unique<TempInstance>(ini);
        ASSERT_EQ(NSFDbCreate("hold.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("hold.nsf", &m_db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(m_db, &m_note), NOERROR);
    }
    void TearDown() override {
        // Closes in reverse order of opening: the note, its database, then the instance both live
        // on. The null checks cover an Open that stopped halfway.
        if (m_note != NULLHANDLE)
            NSFNoteClose(m_note);
        if (m_db != NULLHANDLE)
            NSFDbClose(m_db);
        m_inst.reset();
    }
    void Mark(const char* pszValue) {
        // Setting the text replaces an item of the same name, so repeated marks leave one value
        // and not a list. MAXWORD means that the text ends at its null.
        ASSERT_EQ(NSFItemSetText(m_note, VH_HOLD_ITEM, pszValue, MAXWORD), NOERROR);
    }
    bool Present() const {
        // Asks the note directly and not the class under test, so a mark that was left or removed
        // is seen even when the hook check answers FALSE.
        return NSFItemIsPresent(m_note, VH_HOLD_ITEM, static_cast<WORD>(std::strlen(VH_HOLD_ITEM))) != FALSE;
    }

    std::unique_ptr<TempInstance> m_inst;
    DBHANDLE m_db = NULLHANDLE;
    NOTEHANDLE m_note = NULLHANDLE;
};

} // namespace

TEST_F(HoldMark, ReadAndClearedOnlyWithTheHook) {
    Open({{"EXTMGR_ADDINS", "othera,vhxem"}});
    CVH_UT_HookCheck check;
    ASSERT_TRUE(check.IsHookInstalled());
    EXPECT_FALSE(check.IsNoteHeldForEM(m_note)) << "no mark";
    // Clearing a note without a mark must pass quietly, and the marks set afterwards must still be
    // recognised.
    check.ClearNoteHeldForEM(m_note); // nothing to remove
    for (const char* value : {"hold", "HOLD", "Hold"}) {
        Mark(value);
        EXPECT_TRUE(check.IsNoteHeldForEM(m_note)) << value;
    }
    // The whole value has to match, apart from case: a longer word or a leading blank is no mark.
    for (const char* value : {"holding", " hold", "no"}) {
        Mark(value);
        EXPECT_FALSE(check.IsNoteHeldForEM(m_note)) << value;
    }
    Mark("hold");
    check.ClearNoteHeldForEM(m_note);
    EXPECT_FALSE(Present());
    EXPECT_FALSE(check.IsNoteHeldForEM(m_note));
}

TEST_F(HoldMark, WithoutTheHookTheMarkIsLeftAlone) {
    Open({{"EXTMGR_ADDINS", "othera"}});
    CVH_UT_HookCheck check;
    ASSERT_FALSE(check.IsHookInstalled());
    // The same mark that counts as held with the hook is ignored here, and the clearing call
    // leaves the item in the note.
    Mark("hold");
    EXPECT_FALSE(check.IsNoteHeldForEM(m_note));
    check.ClearNoteHeldForEM(m_note);
    EXPECT_TRUE(Present());
}

TEST_F(HoldMark, TheAnswerIsFixedAtConstruction) {
    Open({{"EXTMGR_ADDINS", "vhxem"}});
    CVH_UT_HookCheck check;
    // The existing object keeps its first answer after the setting changes, while a new one sees
    // the change. Code that needs the current state has to build a new object.
    CVH_UT_Session::SetEnvironmentValue("EXTMGR_ADDINS", CVH_UT_String("othera"));
    EXPECT_TRUE(check.IsHookInstalled());
    EXPECT_FALSE(CVH_UT_HookCheck().IsHookInstalled());
}

namespace {

// Builds a small message file and a message object on it, and reads the results back from the
// console log. The message object goes before the instance on tear-down, and the directory,
// declared first, goes last.
class ConsoleMessage : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string drv = m_files.Path("messages.drv");
        // The ids are hexadecimal, so 3765 is 0x3765 in the tests. The \s leaves a blank at the
        // end of the prefix, 3766 holds percent signs on purpose, and 3767 has no text.
        ASSERT_TRUE(msgfixture::BuildDrv(m_files,
                                         "3765 | on-access | Scanner:\\s\n"
                                         "3766 | on-access | 100% of %s done\n"
                                         "3767 | on-access |\n",
                                         drv));
        // The common path leads to the directory of the message file, so this has to be set before
        // the message object is built.
        m_inst = std::make_unique<TempInstance>(IniLines{{"TALVEX_COMMON_PATH", m_files.Path()}});
        m_messages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, TRUE, TRUE);
        ASSERT_EQ(m_messages->GetStatus(), -2);
    }
    void TearDown() override {
        m_messages.reset();
        m_inst.reset();
    }
    std::vector<std::string> Lines() const {
        // The log is read anew on each call. If it does not exist yet the stream fails and the
        // result is an empty list, which the tests take as no lines.
        std::ifstream in(m_inst->dataDir() + "/" + notesrt::serverlink::kConsoleLogFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool LastLineEndsWith(const std::string& text) const {
        std::vector<std::string> lines = Lines();
        // Only the end is compared, so whatever stands before the message in a log line does not
        // matter. The size check comes first because the subtraction below would wrap around for a
        // line shorter than the text.
        return !lines.empty() && lines.back().size() >= text.size() &&
               lines.back().compare(lines.back().size() - text.size(), text.size(), text) == 0;
    }

    msgfixture::TempDir m_files;
    std::unique_ptr<TempInstance> m_inst;
    std::unique_ptr<CVH_UT_MsgString> m_messages;
};

} // namespace

TEST_F(ConsoleMessage, PrefixAndTextWrittenUnchanged) {
    // The percent signs must come out as they are: text used as a format would turn "%s" into a
    // read of an argument that is not there.
    LogConsoleMessage(m_messages.get(), 0x3765, 0x3766, NOERROR);
    EXPECT_TRUE(LastLineEndsWith("Scanner: 100% of %s done"));
    // A prefix without a text: the text alone.
    LogConsoleMessage(m_messages.get(), 0x3767, 0x3766, NOERROR);
    EXPECT_TRUE(LastLineEndsWith("100% of %s done"));
    EXPECT_EQ(Lines().back().find("Scanner"), std::string::npos);
}

TEST_F(ConsoleMessage, TheStatusTextIsAppended) {
    LogConsoleMessage(m_messages.get(), 0x3765, 0x3766, ERR_NO_SERVER);
    char text[256] = "";
    OSLoadString(NULLHANDLE, ERR_NO_SERVER, text, sizeof(text));
    // Without a status text the check below would pass on the bare ": ", so an empty one stops the
    // test.
    ASSERT_NE(text[0], 0);
    EXPECT_TRUE(LastLineEndsWith(std::string("Scanner: 100% of %s done: ") + text));
}

TEST_F(ConsoleMessage, AnEmptyTextWritesNothing) {
    // The lines are counted first because the log may already hold some; what matters is that none
    // are added.
    const size_t before = Lines().size();
    // The main text decides: if it is empty nothing is written, even with a prefix and an error
    // status at hand. A null message object is accepted and writes nothing either.
    LogConsoleMessage(m_messages.get(), 0x3765, 0x3767, ERR_NO_SERVER);
    LogConsoleMessage(m_messages.get(), 0x3767, 0x3767, NOERROR);
    LogConsoleMessage(nullptr, 0x3765, 0x3766, NOERROR);
    EXPECT_EQ(Lines().size(), before);
}

TEST(ReplicateServer, MissingArgumentsDoNothingAndNoReplicatorIsNoSuccess) {
    EXPECT_EQ(VHXReplicateServer(nullptr, "CN=Srv2/O=Org1"), NOERROR);
    EXPECT_EQ(VHXReplicateServer("talvex/config.nsf", nullptr), NOERROR);
    // With both arguments given the request is really made, and as no replicator runs here it has
    // to come back as an error, unlike the missing arguments above.
    EXPECT_NE(VHXReplicateServer("talvex/config.nsf", "CN=Srv2/O=Org1"), NOERROR);
}

namespace {

// This test program's own version record, read back through the version calls.
constexpr char kVersionName[] = "ProductVersion";
constexpr char kVersionValue[] = "7.8.9";
constexpr char kCommentName[] = "Comments";
// The literal is split because a hex escape takes every hex digit that follows, so a "b" right
// after \xb1 would become part of it. The value is four bytes: a, a two-byte character, b.
constexpr char kCommentValue[] = "a\xc3\xb1"
                                 "b";
// Each string takes four bytes for its two lengths plus its characters without the null: 4 + 14 +
// 5 for the version and 4 + 8 + 4 for the comment, 39 bytes after the header.
constexpr size_t kRecordSize = sizeof(TalvexVersionRecordHeader) + 4 + sizeof(kVersionName) - 1 +
                               sizeof(kVersionValue) - 1 + 4 + sizeof(kCommentName) - 1 +
                               sizeof(kCommentValue) - 1;

constexpr std::array<unsigned char, kRecordSize> MakeRecord() {
    std::array<unsigned char, kRecordSize> r{};
    size_t at = 0;
    // Writes the low byte first, so 0x04B0 becomes B0 04. Both helpers move the same position on,
    // so the order of the calls below is the layout of the record.
    auto put = [&](unsigned value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            r[at++] = static_cast<unsigned char>(value >> (8 * i));
    };
    auto text = [&](const char* psz, size_t n) {
        for (size_t i = 0; i < n; ++i)
            r[at++] = static_cast<unsigned char>(psz[i]);
    };
    // From here to the string count the fields come to 48 bytes, which must equal the header size
    // written among them, or the strings would not begin where a reader looks for them.
    text(TALVEX_VERSION_MAGIC, 8);
    put(TALVEX_VERSION_FORMAT, 2);
    put(sizeof(TalvexVersionRecordHeader), 2);
    put(kRecordSize, 4);
    for (unsigned v : {7u, 8u, 9u, 0u, 7u, 8u, 9u, 0u})
        put(v, 2);
    put(0x0409, 2);
    put(0x04B0, 2);
    put(1, 4); // a program
    put(0, 4);
    // Must equal the number of strings written below; a third one also needs its bytes added to
    // kRecordSize.
    put(2, 2); // strings
    put(0, 2);
    put(sizeof(kVersionName) - 1, 2);
    put(sizeof(kVersionValue) - 1, 2);
    text(kVersionName, sizeof(kVersionName) - 1);
    text(kVersionValue, sizeof(kVersionValue) - 1);
    put(sizeof(kCommentName) - 1, 2);
    put(sizeof(kCommentValue) - 1, 2);
    text(kCommentName, sizeof(kCommentName) - 1);
    text(kCommentValue, sizeof(kCommentValue) - 1);
    return r;
}

// Nothing in the program refers to this variable: "used" keeps the compiler from dropping it and
// "retain" keeps the linker from discarding its section.
[[gnu::section(".talvex_version"), gnu::used, gnu::retain]] const std::array<unsigned char, kRecordSize>
    kVersionRecord = MakeRecord();

std::string SelfPath() {
    // On Linux this link leads to the running program, so the tests read the record from their own
    // executable wherever it was built.
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

} // namespace

TEST(FileVersion, ValuesOfTheFirstTranslation) {
    CVH_UT_FileVersion version;
    char out[64] = "";
    ASSERT_TRUE(version.GetValue(SelfPath().c_str(), out, sizeof(out), kVersionName));
    EXPECT_STREQ(out, kVersionValue);
    ASSERT_TRUE(version.GetValue(SelfPath().c_str(), out, sizeof(out), kCommentName));
    EXPECT_STREQ(out, kCommentValue);
    // The file has a valid record but no string of this name, and that alone gives FALSE.
    EXPECT_FALSE(version.GetValue(SelfPath().c_str(), out, sizeof(out), "NoSuchValue"));
}

TEST(FileVersion, CutToTheOutputNeverInsideACharacter) {
    CVH_UT_FileVersion version;
    const struct {
        // The size includes the closing null. Size 4 leaves three bytes, so "7.8.9" becomes "7.8".
        // For the comment, size 3 leaves room for "a" and half a character, which is dropped
        // whole, while size 4 fits the full character. A cut value still returns TRUE.
        DWORD size;
        const char* name;
        const char* out;
    } cases[] = {
        {4, kVersionName, "7.8"},
        {1, kVersionName, ""},
        {3, kCommentName, "a"},
        {4, kCommentName, "a\xc3\xb1"},
    };
    for (const auto& c : cases) {
        char out[16];
        // With the buffer filled beforehand, an untouched Z right after the given size shows that
        // nothing was written past it.
        std::memset(out, 'Z', sizeof(out));
        ASSERT_TRUE(version.GetValue(SelfPath().c_str(), out, c.size, c.name)) << c.size;
        EXPECT_STREQ(out, c.out) << c.size;
        EXPECT_EQ(out[c.size], 'Z') << "written beyond the output";
    }
}

TEST(FileVersion, FilesWithoutVersionInformation) {
    msgfixture::TempDir dir;
    const std::string plain = dir.Path("plain.txt");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is read.
    std::ofstream(plain) << "no version here";
    CVH_UT_FileVersion version;
    char out[16] = "";
    EXPECT_FALSE(version.GetValue(plain.c_str(), out, sizeof(out), kVersionName));
    EXPECT_STREQ(out, "Unknown");
    char small[4];
    std::memset(small, 'Z', sizeof(small));
    // A missing file is treated like one without a record, and the fallback text obeys the size
    // too: 3 leaves room for "Un" and the null, although the array has 4 bytes.
    EXPECT_FALSE(version.GetValue(dir.Path("missing.dll").c_str(), small, 3, kVersionName));
    EXPECT_STREQ(small, "Un");
    std::strcpy(out, "keep");
    // An empty or null path or a size of 0 is refused before anything is written, so the old text
    // stays; a file that cannot give a version overwrites it with "Unknown".
    EXPECT_FALSE(version.GetValue("", out, sizeof(out), kVersionName));
    EXPECT_FALSE(version.GetValue(nullptr, out, sizeof(out), kVersionName));
    EXPECT_FALSE(version.GetValue(plain.c_str(), out, 0, kVersionName));
    EXPECT_STREQ(out, "keep");
}

TEST(NumberText, EveryDigitKept) {
    EXPECT_EQ(Native(VhNumberText(3)), "3.000000");
    EXPECT_EQ(Native(VhNumberText(-0.5)), "-0.500000");
    // 301 digits before the point (1e300 is not exact in binary: the C library's own text is the truth).
    char expected[400];
    std::snprintf(expected, sizeof(expected), "%f", 1e300);
    // 301 digits, the point and six decimals make 308. The length is checked first so that a text
    // cut by the buffer could not pass as the expected one.
    ASSERT_EQ(std::strlen(expected), 308u);
    EXPECT_EQ(Native(VhNumberText(1e300)), expected);
    // The largest double, negative: a sign, 309 digits, the point and six decimals make 317
    // characters, so any fixed buffer behind the function needs at least 318 bytes.
    EXPECT_EQ(Native(VhNumberText(-1.7976931348623157e308)).size(), 317u);
}

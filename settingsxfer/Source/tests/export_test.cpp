// The export through the library's entry point: the expected files of both modes, the value texts,
// a failed run that leaves an earlier file, the target server, and the trace log.
#include "settings_fixture.h"

#include "settingsxfer/Source/CIniFile.h"

#include "notesrt/extmgr.h"
#include "notesrt/notesrt.h"
#include "notesrt/nstatus.h"

#include <filesystem>
#include <regex>
#include <sstream>

namespace {

using namespace settingstest;
using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

// Calls the export through the loaded library and not its classes, so the tests see what a caller
// of the entry point sees: a status, a file, a log and an error text.
class Export : public SettingsInstance {
  protected:
    // Product and version are fixed because they end up in the file that is compared. Without a
    // target the documents of all servers are exported. The runs of one test share export.log, so
    // a test that reads the log of one run must remove it first.
    int Run(const std::string& file, int allDocuments, const char* target = nullptr, int mode = 1,
            int debug = 0, const char* database = kDatabase) {
        return lib_.Export(database, nullptr, file.c_str(), "Vorholt for Lotus Domino", "5.3.0", target,
                           allDocuments, DataPath("export.log").c_str(), debug, 1, mode);
    }
    // The "Section Key" of a written file.
    std::string SectionKey(const std::string& file) {
        CIniFile ini;
        EXPECT_TRUE(ini.Load(file));
        return ini.GetValue("General", "Section Key");
    }
    Library lib_;
};

// One mode of the export and the name of the file it must produce.
struct ModeCase {
    int allDocuments;
    const char* expected;
};

class ExportModes : public Export, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ExportModes, FixtureDatabaseGivesTheExpectedFileByteForByte) {
    ASSERT_TRUE(lib_.Loaded());
    std::string file = DataPath("settings.ini");
    ASSERT_EQ(Run(file, GetParam().allDocuments), 0);
    std::string expected = ReadWholeFile(kFixtureDir + "/settingsexport/" + GetParam().expected);
    // Without this an empty expected text would agree with an empty export.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadWholeFile(file), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExportModes,
                         ::testing::Values(ModeCase{1, "all.ini"}, ModeCase{0, "servers.ini"}),
                         [](const auto& info) {
                             // Names the two cases "All" and "Servers" in the test report in place
                             // of their index.
                             return std::string(info.param.allDocuments ? "All" : "Servers");
                         });

TEST_F(Export, ValuesTheReaderWouldLoseAreWrittenWholeAndTheRestAsBefore) {
    ASSERT_TRUE(lib_.Loaded());
    // Long enough to show that a text of 2000 characters is neither cut nor encoded.
    const std::string longText(2000, 'x');
    // Each item is one kind of value: numbers with fractions, large and negative, texts holding a
    // bar, line ends or the prefix itself, and lists with an empty element at the head, in the
    // middle or at the tail.
    WriteFixture(
        R"({"databases": [{"path": "lossless.nsf", "notes": [{"unid": "0000000A0000000B0000000C0000000D",
        "items": [{"name": "Form", "text": "Probe"},
                  {"name": "Fraction", "number": 2.5},
                  {"name": "Huge", "number": 1e300},
                  {"name": "Big", "number": 3000000000},
                  {"name": "Count", "number": -7},
                  {"name": "Long", "text": ")" +
        longText + R"("},
                  {"name": "Bar", "text": "a|b"},
                  {"name": "Break", "text": "line1\r\nline2 100%"},
                  {"name": "HeadEmpty", "textlist": ["", "", "x"]},
                  {"name": "MiddleEmpty", "textlist": ["x", "", "y"]},
                  {"name": "TailEmpty", "textlist": ["x", ""]},
                  {"name": "Marked", "text": "%ENC%raw"},
                  {"name": "Single", "textlist": ["solo"]},
                  {"name": "Empty", "text": ""},
                  {"name": "Plain", "text": "100% plain"}]}]}]})");
    std::string file = DataPath("lossless.ini");
    ASSERT_EQ(Run(file, 1, nullptr, 1, 0, "lossless.nsf"), 0);
    std::string text = ReadWholeFile(file);
    const std::string section = "[Probe_0000000A0000000B0000000C0000000D]\r\n";
    // The section is named by form and UNID. The text is compared from here to the end of the
    // file, so a key too many, a missing one or a changed order fails as well.
    size_t at = text.find(section);
    ASSERT_NE(at, std::string::npos) << text;
    // Empty elements at the head or in the middle stay plain, but one at the tail needs the
    // encoded form: "x|". "a|b" is a single text, so its bar becomes %7C. "%ENC%raw" must not pass
    // for an encoded value, hence %25ENC%25raw behind the prefix. A percent sign is escaped just
    // where the value is encoded: "100%" in Break becomes 100%25, while Plain keeps it.
    EXPECT_EQ(text.substr(at + section.size()), "Form=Probe\r\n"
                                                "Fraction=2.5\r\n"
                                                "Huge=1e+300\r\n"
                                                "Big=3e+09\r\n"
                                                "Count=-7\r\n"
                                                "Long=" +
                                                    longText +
                                                    "\r\n"
                                                    "Bar=%ENC%a%7Cb\r\n"
                                                    "Break=%ENC%line1%0D%0Aline2 100%25\r\n"
                                                    "HeadEmpty=||x\r\n"
                                                    "MiddleEmpty=x||y\r\n"
                                                    "TailEmpty=%ENC%x|\r\n"
                                                    "Marked=%ENC%%25ENC%25raw\r\n"
                                                    "Single=solo\r\n"
                                                    "Empty=\r\n"
                                                    "Plain=100% plain\r\n");
}

// Fails the open of one note, as a note that cannot be read would.
constexpr STATUS kInjected = 0x0222; // item not found: a runtime status with a text
// The callback receives nothing but the record, so the note to fail is passed to it here. It must
// be set before the callback is registered.
NOTEID g_failId = 0;
// Runs before a note is opened. A status other than ERR_EM_CONTINUE ends the open with that
// status; the rest of the notes open as usual.
STATUS FailOneOpen(EMRECORD* record) {
    if (record->EId == EM_NSFNOTEOPEN && EM_ARGS(record, EMARGS_NSFNOTEOPEN)->NoteID == g_failId) {
        return kInjected;
    }
    return ERR_EM_CONTINUE;
}

// The run must end with the injected status, leave the file of the run before byte for byte, leave
// no temporary file and make the error text available.
TEST_F(Export, NoteThatCannotBeOpenedEndsTheRunAndLeavesTheEarlierFile) {
    ASSERT_TRUE(lib_.Loaded());
    std::string file = DataPath("settings.ini");
    ASSERT_EQ(Run(file, 1), 0);
    const std::string earlier = ReadWholeFile(file);
    // The third document of the database: two have been read when it fails.
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(kDatabase, &db), NOERROR);
    TIMEDATE wildcard;
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, wildcard, nullptr, &table), NOERROR);
    NOTEID id = 0;
    // TRUE starts at the first id and each FALSE moves one on, so three calls reach the third
    // document.
    IDScan(table, TRUE, &id);
    IDScan(table, FALSE, &id);
    IDScan(table, FALSE, &id);
    g_failId = id;
    IDDestroyTable(table);
    NSFDbClose(db);
    RECURSION_ID recursion = 0;
    HEMREGISTRATION registration = NULLHANDLE;
    ASSERT_EQ(EMCreateRecursionID(&recursion), NOERROR);
    ASSERT_EQ(EMRegister(EM_NSFNOTEOPEN, EM_REG_BEFORE, FailOneOpen, recursion, &registration), NOERROR);
    // This run exports the server documents alone, whose file differs from the earlier one; equal
    // bytes afterwards therefore show that the file was not replaced.
    int status = Run(file, 0);
    // Removed before the first check, so that the hook does not reach later runs whatever the
    // checks find.
    EMDeregister(registration);
    EXPECT_EQ(status, kInjected);
    EXPECT_EQ(ReadWholeFile(file), earlier);
    for (const auto& entry : std::filesystem::directory_iterator(instance_->dataDir())) {
        // The dot after "ini" matters: it catches names that continue behind "settings.ini." and
        // not the settings file itself.
        EXPECT_EQ(entry.path().filename().string().find("settings.ini."), std::string::npos)
            << "a temporary file stayed: " << entry.path();
    }
    char runtime[512] = {};
    OSLoadString(NULLHANDLE, kInjected, runtime, sizeof runtime);
    // An empty runtime text would make the comparison below prove nothing.
    ASSERT_NE(runtime[0], 0);
    EXPECT_EQ(lib_.ErrorText(), runtime);
    // The count without terminator, and nothing for no buffer.
    char small[4] = {'#', '#', '#', '#'};
    // Three characters are asked for and three are written; the fourth '#' survives, so no
    // terminator is added behind them.
    EXPECT_EQ(lib_.ErrorStr(small, 3), 3);
    EXPECT_EQ(std::string(small, 4), std::string(runtime, 3) + "#");
    EXPECT_EQ(lib_.ErrorStr(nullptr, 100), 0);
    EXPECT_EQ(lib_.ErrorStr(small, 0), 0);
    EXPECT_EQ(lib_.ErrorStr(small, -5), 0);
    // A call refused for a missing argument leaves the text of the call before.
    EXPECT_EQ(lib_.Export(kDatabase, nullptr, file.c_str(), "P", "1", nullptr, 1, nullptr, 0, 1, 1), 0x3300);
    EXPECT_EQ(lib_.ErrorText(), runtime);
    // A library status has no text.
    EXPECT_EQ(Run("", 1), 0x3300);
    // Although the buffer has room, -2 reports that there is no text, as distinct from the 0 for
    // no buffer or no size.
    EXPECT_EQ(lib_.ErrorStr(small, 4), -2);
    EXPECT_EQ(ReadWholeFile(file), earlier);
}

// An empty version drops product, version and file version together; the list of sections is still
// added.
TEST_F(Export, EmptyProductVersionLeavesOnlyTheSectionListInGeneral) {
    ASSERT_TRUE(lib_.Loaded());
    std::string file = DataPath("noversion.ini");
    ASSERT_EQ(lib_.Export(kDatabase, nullptr, file.c_str(), "Vorholt for Lotus Domino", "", nullptr, 0,
                          DataPath("export.log").c_str(), 0, 1, 1),
              0);
    std::string text = ReadWholeFile(file);
    // With a starting position of 0 rfind tests the beginning of the text alone: the file opens
    // with a document's section and not with General.
    EXPECT_EQ(text.rfind("[VHXConfig_" + std::string(kUnid) + "1]\r\n", 0), 0u) << text.substr(0, 80);
    CIniFile ini;
    ASSERT_TRUE(ini.Load(file));
    std::string general;
    // A null entry starts the search and the entry just found continues it; null ends it. Joining
    // the keys shows in one comparison that no other key is there.
    for (CIniEntry* e = ini.FindNextInSection("General", nullptr); e;
         e = ini.FindNextInSection("General", e)) {
        general += e->key + ";";
    }
    EXPECT_EQ(general, "Section Key;");
}

// What must remain of the server documents for a target and a mode, written in the order in which
// the test tries the digits.
struct TargetCase {
    const char* target;
    int mode;
    const char* serverSections; // the server documents exported, by the last digit of their UNIDs
};

class ExportTargets : public Export, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ExportTargets, ServerDocumentsOfOtherServersAreLeftOut) {
    ASSERT_TRUE(lib_.Loaded());
    const TargetCase& c = GetParam();
    std::string file = DataPath("target.ini");
    ASSERT_EQ(Run(file, 1, c.target, c.mode), 0);
    std::string key = SectionKey(file);
    std::string servers, others;
    // Server documents end in 1 to 6, A and B; the rest are exported whatever the target.
    for (const char* suffix : {"1", "2", "3", "4", "5", "6", "A", "B"}) {
        // A section name contains the whole UNID, so the common part with the last digit behind it
        // finds the document whatever its form.
        if (key.find(std::string(kUnid) + suffix) != std::string::npos) {
            servers += suffix;
        }
    }
    for (const char* suffix : {"7", "8", "9", "E"}) {
        if (key.find(std::string(kUnid) + suffix) != std::string::npos) {
            others += suffix;
        }
    }
    // Digits were appended in loop order, so "1356" means exactly these four and no others.
    EXPECT_EQ(servers, c.serverSections);
    EXPECT_EQ(others, "789E");
}

// In mode 1 "CN=Srv1/O=Org1" is cut to "Srv1" and selects the same four documents as the short
// name; in mode 0 the whole name counts and selects A alone. "srv2" shows that case does not
// matter. Document B appears just when there is no target.
INSTANTIATE_TEST_SUITE_P(Targets, ExportTargets,
                         ::testing::Values(TargetCase{nullptr, 1, "123456AB"}, TargetCase{"Srv1", 1, "1356"},
                                           TargetCase{"CN=Srv1/O=Org1", 1, "1356"},
                                           TargetCase{"srv2", 0, "24"}, TargetCase{"CN=Srv1/O=Org1", 0, "A"}),
                         [](const auto& info) {
                             // The index keeps the names apart, since two cases would otherwise
                             // both be called TargetMode1.
                             return std::string(info.param.target ? "Target" : "NoTarget") +
                                    std::to_string(info.index) + "Mode" + std::to_string(info.param.mode);
                         });

// A carriage return left by getline is removed, so patterns and comparisons need not allow for it.
std::vector<std::string> LogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(path));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

TEST_F(Export, TraceLogHoldsOnlyWarningsAndErrorsUnlessDebug) {
    ASSERT_TRUE(lib_.Loaded());
    ASSERT_EQ(Run(DataPath("quiet.ini"), 1), 0);
    std::string markers;
    bool pairsWarning = false;
    for (const std::string& line : LogLines(DataPath("export.log"))) {
        if (line.empty() || line[0] == '-') {
            continue; // banners and the line between runs
        }
        // The first character of a record is its marker; collecting them lets one search check the
        // whole log.
        markers += line[0];
        pairsWarning = pairsWarning || line.find("RU_Score") != std::string::npos;
    }
    // Finds a marker other than the three allowed ones. An empty log would pass, which is why the
    // warning is looked for separately.
    EXPECT_EQ(markers.find_first_not_of("WE!"), std::string::npos) << markers;
    EXPECT_TRUE(pairsWarning) << "the range pairs left out are named";
    // The quiet run's records must go, or they would be counted among those of the debug run.
    std::filesystem::remove(DataPath("export.log"));
    ASSERT_EQ(Run(DataPath("debug.ini"), 1, nullptr, 1, 1), 0);
    std::vector<std::string> lines = LogLines(DataPath("export.log"));
    // Guards the loop below, which would accept a log without records.
    ASSERT_GT(lines.size(), 4u);
    // A marker and a blank, a name field of at least 15 printable characters, four digits in
    // brackets, then date and time with the message behind them.
    const std::regex record("[><FDIWE! A] [ -~]{15,}\\[\\d{4}\\]\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d .*");
    std::string seen;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty() || lines[i][0] == '-') {
            continue; // banners and the line between runs
        }
        EXPECT_TRUE(std::regex_match(lines[i], record)) << lines[i];
        // Keeps each marker once; what matters is which kinds occur and not how often.
        if (seen.find(lines[i][0]) == std::string::npos) {
            seen += lines[i][0];
        }
    }
    for (char marker : {'F', 'I', 'W'}) {
        EXPECT_NE(seen.find(marker), std::string::npos) << marker;
    }
    // The name has 12 characters, so three blanks in front fill the field of 15: short names stand
    // at its right edge.
    EXPECT_NE(ReadWholeFile(DataPath("export.log")).find("   VH_EI_Export["), std::string::npos);
}

} // namespace

// The command line over the exports: a whole export in a process of its own, and a failure's text.
#include "settings_fixture.h"

#include "notesrt/notesrt.h"
#include "notesrt/nstatus.h"
#include "settingsxfer/Source/CIniFile.h"
#include "testsupport/child_process.h"

#include <filesystem>

namespace {

using namespace settingstest;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::ReadWholeFile;

using CommandLine = SettingsInstance;

const std::string kProgram = std::string(TALVEX_BIN_DIR) + "/settingsxfer";

// Runs settingsxfer on the instance; its exit code and what it wrote to either stream.
int RunTool(const std::vector<std::string>& args, std::string* output) {
    ChildOptions options;
    options.pipeInput = false;
    // Both streams arrive in one text, so the exact comparisons below also notice an unexpected
    // error message.
    options.mergeErrors = true;
    // A fixed zone keeps time texts from depending on the machine, which the byte comparison with
    // the expected files needs.
    options.setEnv = {"TZ=UTC"};
    ChildProcess child(kProgram, args, options);
    EXPECT_TRUE(child.Started());
    // Read before waiting: a child that fills the pipe would block, and Wait would not return.
    child.ReadAll(*output, std::chrono::seconds(60));
    return child.Wait();
}

// The flag "1" exports all documents and "0" the server documents. The child is a process of its
// own, so the instance is handed to it as an argument.
TEST_F(CommandLine, ExportsTheFixtureDatabaseIntoTheExpectedFileOfEachMode) {
    for (const auto& [allDocuments, expected] : {std::pair{"1", "all.ini"}, std::pair{"0", "servers.ini"}}) {
        std::string file = DataPath(std::string("cli-") + expected), output;
        int code = RunTool({"export", "--database", kDatabase, "--settings-file", file, "--log-file",
                            DataPath("cli.log"), "--all-documents", allDocuments, instance_->iniArg()},
                           &output);
        EXPECT_EQ(code, 0) << output;
        EXPECT_EQ(output, "settingsxfer: exported " + std::string(kDatabase) + " into " + file + "\n");
        EXPECT_EQ(ReadWholeFile(file), ReadWholeFile(kFixtureDir + "/settingsexport/" + expected))
            << expected;
    }
}

TEST_F(CommandLine, FailureGivesTheStatusAndItsTextAndNoFile) {
    std::string file = DataPath("none.ini"), output;
    int code = RunTool({"export", "--database", "talvex/missing.nsf", "--settings-file", file, "--log-file",
                        DataPath("cli.log"), instance_->iniArg()},
                       &output);
    EXPECT_EQ(code, 1);
    char text[512] = {};
    // The status the runtime gives for a database that is not there.
    DBHANDLE db = NULLHANDLE;
    // The same open is tried in this process to learn the status, so the expected line is built
    // from the runtime's own number and wording and not from a copy of them here.
    STATUS status = NSFDbOpen("talvex/missing.nsf", &db);
    ASSERT_NE(status, NOERROR);
    OSLoadString(NULLHANDLE, status, text, sizeof text);
    char expected[600];
    // The status has at least four digits in capitals, padded with zeros: 0x222 would appear as
    // 0x0222.
    snprintf(expected, sizeof expected, "settingsxfer: export failed with status 0x%04X: %s\n", status, text);
    EXPECT_EQ(output, expected);
    // A failed export must not leave even an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(ReadWholeFile(DataPath("cli.log")).find("E Export_Import_Configuration["), std::string::npos)
        << "the failure is in the log";
}

// A refused command line exits with 2, apart from the 1 of a run that failed. The texts are
// searched for and not compared whole, because the usage may stand around them.
TEST_F(CommandLine, WrongArgumentsAreRefusedWithTheUsage) {
    std::string output;
    EXPECT_EQ(RunTool({"export", "--database", kDatabase}, &output), 2);
    EXPECT_NE(output.find("--database and --settings-file are required"), std::string::npos) << output;
    EXPECT_EQ(RunTool({"copy"}, &output), 2);
    EXPECT_NE(output.find("usage: settingsxfer export"), std::string::npos) << output;
    // Both paths are given here, so what is missing is the choice of servers: import does not
    // assume one.
    EXPECT_EQ(RunTool({"import", "--database", kDatabase, "--settings-file", "x.ini"}, &output), 2);
    EXPECT_NE(output.find("import needs --target-server or --all-servers"), std::string::npos) << output;
}

// A round trip: the documents of Srv1 are exported, imported into a second database and counted
// there, then an import without its file must fail.
TEST_F(CommandLine, ImportsTheExportedFileAndReportsABadOne) {
    std::string file = DataPath("cli.ini"), output;
    ASSERT_EQ(RunTool({"export", "--database", kDatabase, "--settings-file", file, "--log-file",
                       DataPath("cli.log"), "--target-server", "Srv1", instance_->iniArg()},
                      &output),
              0)
        << output;
    // The target is written from the design fixture. The count below needs it to hold no documents
    // of its own.
    WriteFixture(ReadWholeFile(kFixtureDir + "/settingsdesign.json"), "b/config.nsf");
    // Cleared so that the exact comparison sees the text of this run alone.
    output.clear();
    EXPECT_EQ(RunTool({"import", "--database", "b/config.nsf", "--settings-file", file, "--log-file",
                       DataPath("cli.log"), "--target-server", "Srv1", instance_->iniArg()},
                      &output),
              0)
        << output;
    EXPECT_EQ(output, "settingsxfer: imported " + file + " into b/config.nsf\n");
    // A document for every section of the file.
    CIniFile ini;
    ASSERT_TRUE(ini.Load(file));
    std::string sections = ini.GetValue("General", "Section Key");
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("b/config.nsf", &db), NOERROR);
    TIMEDATE wildcard;
    // The wildcard as starting time puts every document in the table, whenever it was changed.
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, wildcard, nullptr, &table), NOERROR);
    // Names are joined by bars, so there is one more name than bars: "A|B|C" has two bars and
    // stands for three documents.
    EXPECT_EQ(IDEntries(table), std::count(sections.begin(), sections.end(), '|') + 1u);
    IDDestroyTable(table);
    NSFDbClose(db);
    output.clear();
    EXPECT_EQ(RunTool({"import", "--database", "b/config.nsf", "--settings-file", DataPath("none.ini"),
                       "--log-file", DataPath("cli.log"), "--all-servers", instance_->iniArg()},
                      &output),
              1);
    // The line ends after the number, without the colon and text that a runtime status gets.
    EXPECT_EQ(output, "settingsxfer: import failed with status 0x3309\n");
}

} // namespace

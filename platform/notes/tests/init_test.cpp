// Finding the instance: notes.ini by argument, environment or current directory; the data
// directory; failures; moving to another instance; thread sessions; the temporary test instance.
#include "notesrt/init.h"

#include "../src/instance.h"

#include "notesrt/nstatus.h"
#include "notesrt/osenv.h"
#include "testsupport/temp_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::TempInstance;

namespace {

// Each test writes notes.ini files below a scratch directory, starts the runtime with one of them
// and checks which instance it took by its variables and data directory. Init passes one argument,
// as in "=path", the way a program's command line would. The process has one current instance, one
// working directory and one NOTES_INI, all shared between tests, so the fixture ends the session
// and puts the rest in order after each test. The last test does without the fixture and checks
// TempInstance itself.
std::string DataDirectory() {
    char dir[MAXPATH];
    WORD n = OSGetDataDirectory(dir);
    return std::string(dir, n);
}

STATUS Init(const std::string& arg) {
    // The argument vector wants writable characters, so the string is copied; the copy lives until
    // the call returns.
    std::string a = arg;
    char program[] = "prog";
    char* argv[] = {program, a.data(), nullptr};
    return NotesInitExtended(2, argv);
}

// A scratch directory tree of its own, and the process's working directory and NOTES_INI restored.
class InitTest : public testing::Test {
  protected:
    void SetUp() override {
        cwd = fs::current_path();
        // A value inherited from the caller's environment would otherwise pick the instance in
        // tests that count on having none.
        unsetenv("NOTES_INI");
    }
    void TearDown() override {
        // Also runs where a test has had no successful init or has ended the session itself, so an
        // extra term must do no harm.
        NotesTerm();
        // The scratch directory goes away with the members after this, so the process has to leave
        // it first.
        fs::current_path(cwd);
        // A successful init sets the variable, so it must not reach the next test.
        unsetenv("NOTES_INI");
    }
    std::string Ini(const std::string& dir, const std::string& text) {
        fs::create_directories(root + "/" + dir);
        std::string path = root + "/" + dir + "/notes.ini";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the path is returned. An existing file is overwritten.
        std::ofstream(path) << text;
        return path;
    }
    // Must stay declared before root, which is initialised from its path.
    testsupport::TempDir scratch{"notesrt-init"};
    std::string root = scratch.Path();
    fs::path cwd;
};

TEST_F(InitTest, FindsNotesIniByArgumentEnvironmentOrCurrentDirectory) {
    std::string byArg = Ini("arg", "Which=arg\n");
    std::string byEnv = Ini("env", "Which=env\n");
    Ini("cwd", "Which=cwd\n");
    char which[16];

    // The environment names a different file, which shows that the argument goes first.
    setenv("NOTES_INI", byEnv.c_str(), 1);
    ASSERT_EQ(Init("=" + byArg), NOERROR);
    OSGetEnvironmentString("Which", which, sizeof which);
    EXPECT_STREQ(which, "arg");
    EXPECT_STREQ(getenv("NOTES_INI"), byArg.c_str()) << "children and the Windows side follow the instance";

    // Set again, because the init above has pointed the variable at its own file.
    setenv("NOTES_INI", byEnv.c_str(), 1);
    char program[] = "prog";
    // Without a leading "=" the argument names no ini file, and the search goes on to the
    // environment.
    char notAnIni[] = "-x";
    char* argv[] = {program, notAnIni, nullptr};
    ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
    OSGetEnvironmentString("Which", which, sizeof which);
    EXPECT_STREQ(which, "env");

    unsetenv("NOTES_INI");
    fs::current_path(root + "/cwd");
    // A count of 1 hides "-x" from the call, which leaves the current directory as the last place
    // to look.
    ASSERT_EQ(NotesInitExtended(1, argv), NOERROR);
    OSGetEnvironmentString("Which", which, sizeof which);
    EXPECT_STREQ(which, "cwd");
    EXPECT_EQ(DataDirectory(), root + "/cwd");
}

TEST_F(InitTest, TakesTheDataDirectoryFromDirectoryOrTheIniLocation) {
    fs::create_directories(root + "/data");
    struct Case {
        std::string directoryLine;
        std::string expected;
    };
    // No line and an empty value both mean the directory of the ini file. A trailing slash is
    // dropped, the key matches in any case, and a relative path counts from the ini file: root/ini
    // with ../data gives root/data.
    const Case cases[] = {{"", root + "/ini"},
                          {"Directory=" + root + "/data/\n", root + "/data"},
                          {"directory=../data\n", root + "/data"},
                          {"Directory=\n", root + "/ini"}};
    for (const Case& c : cases) {
        std::string ini = Ini("ini", "[Notes]\n" + c.directoryLine);
        ASSERT_EQ(Init("=" + ini), NOERROR) << c.directoryLine;
        EXPECT_EQ(DataDirectory(), c.expected) << c.directoryLine;
    }
}

TEST_F(InitTest, FailsWithoutAReadableIniOrDataDirectory) {
    EXPECT_EQ(Init("=" + root + "/none/notes.ini"), ERR_NO_INI_FILE);
    fs::create_directories(root + "/adir");
    // The path exists but is a directory, which counts as no ini file.
    EXPECT_EQ(Init("=" + root + "/adir"), ERR_NO_INI_FILE);
    // The root has no notes.ini of its own and NOTES_INI is unset, so no place is left to find
    // one.
    fs::current_path(root);
    char program[] = "prog";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(NotesInitExtended(1, argv), ERR_NO_INI_FILE);
    EXPECT_EQ(NotesInitThread(), ERR_NOINIT);

    // The ini file can be read this time, but its data directory does not exist; the status
    // differs and no instance is taken.
    std::string ini = Ini("ini", "Directory=" + root + "/missing\n");
    EXPECT_EQ(Init("=" + ini), ERR_NOT_FOUND_FILE);
    EXPECT_EQ(DataDirectory(), "");
}

TEST_F(InitTest, ASecondInitMovesTheProcessToTheOtherInstance) {
    std::string first = Ini("one", "ServerName=CN=One/O=Org\n");
    std::string second = Ini("two", "ServerName=CN=Two/O=Org\n");
    ASSERT_EQ(Init("=" + first), NOERROR);
    // There is no NotesTerm in between: the second init replaces the instance by itself.
    ASSERT_EQ(Init("=" + second), NOERROR);
    EXPECT_EQ(DataDirectory(), root + "/two");
    OSSetEnvironmentVariable("Written", "yes");
    // The first file is read as plain text, since the environment calls now work on the second
    // one.
    std::ifstream one(first);
    std::string text((std::istreambuf_iterator<char>(one)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("Written"), std::string::npos);

    // A failed init leaves the instance the process has.
    EXPECT_EQ(Init("=" + root + "/none/notes.ini"), ERR_NO_INI_FILE);
    EXPECT_EQ(DataDirectory(), root + "/two");
}

TEST_F(InitTest, ThreadSessionsNeedTheProcessSession) {
    EXPECT_EQ(NotesInitThread(), ERR_NOINIT);
    ASSERT_EQ(Init("=" + Ini("t", "")), NOERROR);
    EXPECT_EQ(NotesInitThread(), NOERROR);
    NotesTermThread();
    NotesTermThread(); // more terms than inits do no harm
    NotesTerm();
    EXPECT_EQ(NotesInitThread(), ERR_NOINIT);
    EXPECT_EQ(DataDirectory(), "");
}

TEST_F(InitTest, MakesTheRuntimeDirectoryOnDemand) {
    // Without an instance the answer is an empty path.
    EXPECT_EQ(notesrt::RuntimeDirectory(), "");
    ASSERT_EQ(Init("=" + Ini("rt", "")), NOERROR);
    EXPECT_EQ(notesrt::RuntimeDirectory(), root + "/rt/.rt");
    EXPECT_TRUE(fs::is_directory(root + "/rt/.rt"));
    EXPECT_EQ(notesrt::RuntimeDirectory(), root + "/rt/.rt");
}

// The directory is made once per instance: a new start on the same data directory makes it again
// after it was removed.
TEST_F(InitTest, MakesTheRuntimeDirectoryAgainForANewStartOnTheSameData) {
    const std::string ini = "=" + Ini("rt", "");
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(Init(ini), NOERROR);
        // This call is what makes the directory, so it has to come before the check that it
        // exists.
        EXPECT_EQ(notesrt::RuntimeDirectory(), root + "/rt/.rt");
        EXPECT_TRUE(fs::is_directory(root + "/rt/.rt")) << "start " << start;
        NotesTerm();
        // Removed after the session has ended. If the first start's knowledge of the directory
        // outlived NotesTerm, the second round would find none.
        fs::remove_all(root + "/rt/.rt");
    }
}

TEST(TempInstance, MakesInitialisesAndRemovesAnInstance) {
    // Declared outside the block so that the path can be checked after the instance is destroyed.
    std::string dir;
    {
        // The key is written in lower case and read back as "ServerName" below, so names have to
        // match in any case.
        TempInstance instance({{"servername", "CN=Mail One/O=Org"}, {"VHX_DEBUG", "1"}});
        dir = instance.dataDir();
        EXPECT_TRUE(fs::is_regular_file(instance.iniPath()));
        EXPECT_EQ(DataDirectory(), dir);
        char value[64];
        ASSERT_TRUE(OSGetEnvironmentString("ServerName", value, sizeof value));
        EXPECT_STREQ(value, "CN=Mail One/O=Org");
        EXPECT_EQ(OSGetEnvironmentLong("VHX_DEBUG"), 1);
        EXPECT_EQ(NotesInitThread(), NOERROR);
        NotesTermThread();
    }
    // Leaving the block has removed the directory and ended the session.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(NotesInitThread(), ERR_NOINIT);
}

} // namespace

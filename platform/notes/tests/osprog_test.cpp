// Program start without a shell: working directory, arguments split at blanks, shell characters
// passed on as they are, and the status of a program that cannot start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include "notesrt/osprog.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class OSLoadProgramTest : public ::testing::Test {
  protected:
    OSLoadProgramTest() {
        // Writes its working directory and each argument on a line of its own into out.txt there.
        const std::string script = m_Dir.Path("report.sh");
        std::ofstream(script) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > out.tmp\n"
                                 "mv out.tmp out.txt\n";
        ::chmod(script.c_str(), 0755);
        fs::create_directories(m_Dir.Path("work"));
    }
    std::string Output(const std::string& strDirectory) {
        const std::string path = strDirectory + "/out.txt";
        for (int n = 0; n < 2000 && !fs::exists(path); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    testsupport::TempDir m_Dir;
};

TEST_F(OSLoadProgramTest, RunsInTheWorkingDirectoryWithItsArguments) {
    const std::string work = fs::canonical(m_Dir.Path("work")).string();
    ASSERT_EQ(NOERROR,
              OSLoadProgram(m_Dir.Path("report.sh").c_str(), work.c_str(), "-a  -b;touch x $HOME", 0));
    EXPECT_EQ(work + "\n[-a]\n[-b;touch]\n[x]\n[$HOME]\n", Output(work));
    EXPECT_FALSE(fs::exists(work + "/x")); // no shell read the text
}

TEST_F(OSLoadProgramTest, WithoutArgumentsAndWithARelativeName) {
    const std::string dir = fs::canonical(m_Dir.Path("")).string();
    ASSERT_EQ(NOERROR, OSLoadProgram("./report.sh", dir.c_str(), nullptr, 0));
    EXPECT_EQ(dir + "\n", Output(dir));
}

TEST_F(OSLoadProgramTest, AProgramThatCannotStartGivesItsStatus) {
    const std::string noexec = m_Dir.Path("plain.txt");
    std::ofstream(noexec) << "text";
    for (const std::string& program : {m_Dir.Path("missing"), noexec, std::string()})
        EXPECT_EQ(ERR_OS_LOAD_PROGRAM, OSLoadProgram(program.c_str(), nullptr, "", 0)) << program;
    EXPECT_EQ(ERR_OS_LOAD_PROGRAM,
              OSLoadProgram(m_Dir.Path("report.sh").c_str(), m_Dir.Path("no-such-dir").c_str(), "", 0));
}

} // namespace

// The resource compiler: faults in a script are refused with the place and the reason, and a good
// script's dependency list names every file it read.
#include "testsupport/temp_dir.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

// What one run of the compiler left behind: its exit code, or -1 when it did not exit by itself,
// and its standard output and error as one text.
struct Outcome {
    int status;
    std::string output;
};

// Runs the compiler on a script written to in.rc in the given directory. Each call overwrites that
// file, so one directory serves many scripts. The paths enter the shell command unquoted and must
// hold no blanks.
Outcome Compile(const testsupport::TempDir& dir, const std::string& script) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the compiler opens it.
    std::ofstream(dir / "in.rc") << script;
    std::string command = std::string(RESCOMP_PATH) + " " + dir / "in.rc" + " " + dir / "out.cpp" + " sym " +
                          dir / "out.d" + " 2>&1";
    Outcome run{0, {}};
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 256> chunk;
    // A read of 0 bytes ends the loop. Reading to the end before pclose keeps the child from
    // blocking on a full pipe.
    while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe))
        run.output.append(chunk.data(), n);
    int status = pclose(pipe);
    // pclose gives a wait status, not an exit code: an exit with 1 arrives as 256 and is unpacked
    // to 1 here.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ResourceCompiler, FaultsNameTheirPlace) {
    testsupport::TempDir dir;
    // The error is matched as a part of the output, so a case pins only the words it gives. In the
    // first script the second string 1 stands on the fourth line, hence in.rc:4.
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"STRINGTABLE\nBEGIN\n 1, \"a\"\n 1, \"b\"\nEND\n", "in.rc:4: string 1 given twice in one language"},
        {"STRINGTABLE\nBEGIN\n 1, \"open\nEND\n", "in.rc:3: text without its closing quote"},
        {"STRINGTABLE\nBEGIN\n 1, \"a\"\n", "STRINGTABLE without its END"},
        {"STRINGTABLE\nBEGIN\n IDS_NONE, \"a\"\nEND\n", "in.rc:3: 'IDS_NONE' is not a known name"},
        {"STRINGTABLE\nBEGIN\n 70000, \"a\"\nEND\n", "in.rc:3: a string id must lie in 0..65535"},
        {"LANGUAGE 1024, 1\n", "in.rc:1: a language is a primary language"},
        {"\n1 RCDATA \"missing.bin\"\n", "in.rc:2: cannot read"},
        {"1 RCDATA BEGIN 1, 2 END\n", "a data block is not supported"},
        {"#include \"nothere.h\"\n", "in.rc:1: cannot include nothere.h"},
        {"1 RCDATA \"in.rc\"\n1 RCDATA \"in.rc\"\n", "in.rc:2: resource given twice in one language"},
        {"1 TOOLBAR 16, 15\nBEGIN\n BUTTON 5\n ITEM 6\nEND\n",
         "in.rc:4: BUTTON with a command, or SEPARATOR"},
        {"1 TOOLBAR 0, 15\nBEGIN\nEND\n", "a toolbar button is 1 to 256 pixels each way"},
        {"1 TOOLBAR 16, 15\nBEGIN\n BUTTON 0\nEND\n", "a toolbar command is 1 to 65535"},
        {"1 TOOLBAR 16, 15\nBEGIN\n BUTTON 5\n", "in.rc:1: TOOLBAR without its END"},
    };
    for (const Case& c : cases) {
        Outcome run = Compile(dir, c.script);
        // Exactly 1 is asked for, so a crash (-1) or a program the shell cannot find (127) does
        // not pass as a refusal.
        EXPECT_EQ(run.status, 1) << c.script;
        EXPECT_NE(run.output.find(c.error), std::string::npos) << c.script << "\ngave: " << run.output;
    }
}

TEST(ResourceCompiler, DependsOnEveryFileItRead) {
    testsupport::TempDir dir;
    std::ofstream(dir / "ids.h") << "#pragma once\n#define IDS_ONE 1\n#define NOT_A_NUMBER \"text\"\n";
    std::ofstream(dir / "data.bin") << "data";
    Outcome run =
        Compile(dir, "#include \"ids.h\"\nSTRINGTABLE { IDS_ONE \"one\" }\nX RCDATA \"data.bin\"\n");
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream in(dir / "out.d");
    std::string deps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* file : {"in.rc", "ids.h", "data.bin"})
        EXPECT_NE(deps.find(dir / file), std::string::npos) << file << " in " << deps;
}

} // namespace

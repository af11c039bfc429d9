// The trace module: its file name, the line form, the file, and the registry switch.
#include "logcommon/trace.h"
#include "testsupport/files.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

using namespace logcommon;

TEST(TracePath, TheFirstFreeDigitFromTheSecondsIsTaken) {
    std::set<std::string> present = {"/r/KVGLgPip7.log", "/r/KVGLgPip8.log"};
    auto exists = [&](const std::string& p) { return present.count(p) > 0; };
    // 1007 ends in 7, so the search starts at digit 7; 7 and 8 are present, and 9 is taken.
    EXPECT_EQ(TraceFilePath("/r", "KVGLgPip", 1007, exists), "/r/KVGLgPip9.log");
    for (int d = 0; d < 10; ++d) {
        present.insert("/r/KVGLgPip" + std::to_string(d) + ".log");
    }
    // With all ten present the search goes 7, 8, 9, 0 and on to 6, and the path tried last is used
    // although it exists.
    EXPECT_EQ(TraceFilePath("/r", "KVGLgPip", 1007, exists), "/r/KVGLgPip6.log")
        << "all taken: the last tried";
    EXPECT_EQ(TraceFilePath("/r", "", 1007, exists), "/r/default.log");
}

TEST(TraceLineForm, PrefixTextAndLineEnd) {
    EXPECT_EQ(TraceLine("pipe.cpp", 42, "started"), "\"pipe.cpp\", 42,started\r\n");
    EXPECT_EQ(TraceLine("pipe.cpp", 42, "ends\n"), "\"pipe.cpp\", 42,ends\n");
    std::string longLine = TraceLine("f", 1, std::string(9000, 'x'));
    // The cut at 8189 characters counts the prefix as well as the text; the line end is added
    // after the cut, so a shortened line is still terminated.
    EXPECT_EQ(longLine.size(), 8189u + 2);
    EXPECT_EQ(longLine.substr(longLine.size() - 2), "\r\n");
}

TEST(TraceFileWrites, TheFirstLineEmptiesTheFileAndAFailedOpenIsTriedAgain) {
    testsupport::WinInstance win;
    const std::string path = win.Path("Prog3.log");
    ASSERT_TRUE(testsupport::WriteWholeFile(path, "old run\n"));
    {
        // The scope destroys the TraceFile before the file is read. The first Write drops the old
        // run, and the second must add to the file, not empty it again.
        TraceFile file(path);
        file.Write("one\r\n");
        file.Write("two\r\n");
    }
    EXPECT_EQ(testsupport::ReadWholeFile(path), "one\r\ntwo\r\n");

    const std::string later = win.Path("later/Prog.log");
    TraceFile file(later);
    // The folder does not exist yet, so this line is lost. The failure must not stick: the next
    // Write finds the folder and opens the file.
    file.Write("dropped\r\n");
    std::filesystem::create_directory(win.Path("later"));
    file.Write("kept\r\n");
    EXPECT_EQ(testsupport::ReadWholeFile(later), "kept\r\n");
}

// ASSERT_EQ needs a void function and leaves just this helper, so the calling test goes on if the
// key cannot be made. The type is a parameter so that a value of the wrong kind can be written
// too.
void SetDebugOn(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "DebugOn", 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

// Matches by the start of the name, since the digit at its end depends on the time.
std::vector<std::string> TraceFiles(const std::string& root) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.path().filename().string().rfind("logcommon_trace_test", 0) == 0) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

TEST(TraceSwitch, LinesAreWrittenOnlyWhileDebugOnIsADwordNotZero) {
    testsupport::WinInstance win;
    setenv("TALVEX_LOG_WAIT_DIVISOR", "120000", 1); // the switch is read at every call
    LOG_TRACE("not yet %d", 1);
    EXPECT_EQ(IsTraceOn(), 0u);
    EXPECT_TRUE(TraceFiles(win.Root()).empty()) << "no line, no file";
    DWORD on = 1;
    SetDebugOn(REG_DWORD, &on, sizeof on);
    EXPECT_EQ(IsTraceOn(), 1u);
    LOG_TRACE("value %d", 5);
    // A DebugOn of the wrong type does not count as off: the switch keeps its last state, 1, and
    // the next line is still written.
    SetDebugOn(REG_SZ, "0", 2);
    EXPECT_EQ(IsTraceOn(), 1u) << "a text leaves the switch";
    LOG_TRACE("still");
    DWORD off = 0;
    SetDebugOn(REG_DWORD, &off, sizeof off);
    LOG_TRACE("off again");
    // Removed before the ASSERT below, whose early return would otherwise leave the divisor set
    // for later tests.
    unsetenv("TALVEX_LOG_WAIT_DIVISOR");
    auto files = TraceFiles(win.Root());
    ASSERT_EQ(files.size(), 1u);
    std::string text = testsupport::ReadWholeFile(files[0]);
    EXPECT_NE(text.find("trace_test.cpp\", "), std::string::npos) << text;
    EXPECT_NE(text.find(",value 5\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",still\r\n"), std::string::npos);
    EXPECT_EQ(text.find("off again"), std::string::npos);
    EXPECT_EQ(text.find("not yet"), std::string::npos);
}

} // namespace

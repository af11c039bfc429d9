// The plug-in's debug log: its header, its entries, and entries too long for its buffer.
#include "consoleplugins/frame/StvDebugLog.h"
#include "consoleplugins/frame/StvWaits.h"
#include "testsupport/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Checks the log by writing it in an inner scope, letting the log object go, and then reading the
// file back line by line through the helper here; the closing lines exist only after that scope
// has ended. The waits are tested beside it by setting the environment variable and reading the
// waits again for each text. The positions expected in the log count from its header, so a change
// to the header shifts every later index.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(StvDebugLogTest, HeaderEntriesAndClosing) {
    testsupport::TempDir dir("stvlog");
    const std::string path = dir.Path("agent.log");
    {
        auto log = StvDebugLog::Open(path, "Vorholt Domino Stv Agent Debug");
        ASSERT_NE(log, nullptr);
        log->Plain("plain %d", 7);
        log->Stamped("stamped %s", "text");
        log->Plain("%s", std::string(201, 'x').c_str()); // the format, not the value, is limited
        // Here the format itself is 203 characters long, so the entry is refused and the warning
        // at index 8 stands in its place.
        log->Plain((std::string(201, 'f') + "%d").c_str(), 1);
    }
    auto lines = Lines(path);
    // The header takes indexes 0 to 4, the four entries 5 to 8, and the closing block starts at 9.
    ASSERT_GE(lines.size(), 13u);
    EXPECT_EQ(lines[0], std::string(48, '-'));
    EXPECT_EQ(lines[1], "Vorholt Domino Stv Agent Debug");
    EXPECT_EQ(lines[3].rfind("Date : \t", 0), 0u);
    EXPECT_EQ(lines[5], "plain 7");
    EXPECT_EQ(lines[6].front(), '[');
    // "] stamped text" is 14 characters, so this compares the end of the line and leaves the
    // varying time stamp out.
    EXPECT_EQ(lines[6].substr(lines[6].size() - 14), "] stamped text");
    EXPECT_EQ(lines[7], std::string(201, 'x'));
    EXPECT_EQ(lines[8], "WARNING : LogIt () - text length exceeds buffer size - could not output text.");
    EXPECT_EQ(lines[9], std::string(48, '-'));
    EXPECT_NE(lines[10].find("] Closed..."), std::string::npos);
}

TEST(StvDebugLogTest, LongEntryIsCutAtACharacterBoundaryWithinItsBuffer) {
    testsupport::TempDir dir("stvlog");
    const std::string path = dir.Path("agent.log");
    std::string value = "aa";
    while (value.size() < 3000)
        value += "\xC3\xA9"; // é: an odd start puts a character across the buffer's end
    {
        auto log = StvDebugLog::Open(path, "t");
        log->Plain("%s", value.c_str());
    }
    auto lines = Lines(path);
    ASSERT_GE(lines.size(), 6u);
    // The two-byte characters start at even offsets from 2 on. A cut at 1223 would keep only the
    // first byte of the one at 1222, so 2 + 610 * 2 = 1222 bytes remain.
    EXPECT_EQ(lines[5].size(), 1223u - 1); // 1223 would split the last character
    EXPECT_EQ(lines[5], value.substr(0, 1222));
}

TEST(StvWaitsTest, EnvironmentShortensTheWaitsAndMalformedTextKeepsThem) {
    struct Case {
        const char* text;
        DWORD request, settle, poll, retire;
    } cases[] = {
        {"10,20,30,40", 10, 20, 30, 40},
        {"10,20,30", 60000, 30000, 5000, 1000},
        {"10;20;30;40", 60000, 30000, 5000, 1000},
        {"-1,20,30,40", 60000, 30000, 5000, 1000},
    };
    // The last three texts each break one rule: too few numbers, a wrong separator, a negative
    // number. Each must give all four defaults.
    for (const Case& c : cases) {
        setenv("TALVEX_STV_WAITS", c.text, 1);
        StvWaits waits = CurrentStvWaits();
        EXPECT_EQ(waits.request, c.request) << c.text;
        EXPECT_EQ(waits.settle, c.settle) << c.text;
        EXPECT_EQ(waits.poll, c.poll) << c.text;
        EXPECT_EQ(waits.retire, c.retire) << c.text;
    }
    // Takes the last malformed text away, so the check below sees the defaults for a missing
    // variable.
    unsetenv("TALVEX_STV_WAITS");
    EXPECT_EQ(CurrentStvWaits().request, 60000u);
}

} // namespace

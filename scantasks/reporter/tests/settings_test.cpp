// The reporter's notes.ini settings and the console commands that show and change them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include "scantasks/reporter/CVH_RP_Settings.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

// Checks how text from notes.ini and from console commands turns into the reporter's settings, and
// which console lines result. ReadReporterSettings and the three setting functions change a
// CVH_RP_Settings that starts with its defaults, and ReporterInformationLines formats such
// settings together with the statistics. Numbers are cut to 16 bits when stored, and the lines
// show the stored value, not the text that was given.
TEST(RPSettings, NotesIniValuesCutToTheirTypes) {
    testsupport::TempInstance instance({{"TALVEX_VHX_REPORTER_PROBE_INTERVAL", "65546"},
                                        {"TALVEX_VHX_REPORTER_BATCH_SIZE", "0"},
                                        {"TALVEX_VHX_REPORTER_RETRY_COUNT", "1"},
                                        {"TALVEX_VHX_REPORTER_CONSOLE_MSG", "7"},
                                        {"TALVEX_VHX_REPORTER_ADMIN_RETRY_MSG", "1"}});
    CVH_RP_Settings settings;
    auto lines = ReadReporterSettings(&settings);
    // 65546 - 65536 = 10, which is also the default. The setting alone would not prove that the
    // value was read; the line in lines[0] does.
    EXPECT_EQ(settings.wProbeInterval, 10); // a WORD: 65546 is 10, and the line shows 10
    EXPECT_EQ(settings.wBatchSize, 100);    // 0 keeps the default, without a line
    EXPECT_EQ(settings.dRetryLimit, 1.0);
    EXPECT_EQ(settings.wConsoleMode, 0); // outside 0..2
    EXPECT_TRUE(settings.bAdminRetryMemo);
    // Five keys are set but three lines come back: the batch size of 0 and the administrator memo
    // give none.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].wMessage, VHMSG_RP_PROBE_INTERVAL);
    EXPECT_EQ(lines[0].lValue, 10);
    EXPECT_EQ(lines[1].wMessage, VHMSG_RP_RETRY_COUNT);
    EXPECT_EQ(lines[2].wMessage, VHMSG_RP_CONSOLE_MSG);
    // The rejected 7 is still announced, with the 0 that was stored in its place.
    EXPECT_EQ(lines[2].lValue, 0);
}

TEST(RPSettings, DefaultsWithoutSettings) {
    testsupport::TempInstance instance;
    CVH_RP_Settings settings;
    // Keys that are missing leave the defaults standing and give no line.
    EXPECT_TRUE(ReadReporterSettings(&settings).empty());
    EXPECT_EQ(settings.wProbeInterval, 10);
    EXPECT_EQ(settings.wBatchSize, 100);
    EXPECT_EQ(settings.dRetryLimit, 2.0);
    EXPECT_FALSE(settings.bAdminRetryMemo);
}

TEST(RPCommands, WordsAsNumbers) {
    struct Case {
        const char* pszWord;
        long long llValue;
    } cases[] = {{"20", 20}, {"-20", -20}, {"12abc", 12}, {"abc", 0},
                 {"", 0},    {nullptr, 0}, {"+7", 7},     {"99999999999999999999999", 9223372036854775807LL}};
    // Reading takes an optional sign and the leading digits and stops at the first other
    // character, so "12abc" is 12. Text without digits and a null pointer give 0, and a number too
    // large for 64 bits becomes the largest one.
    for (const Case& c : cases)
        EXPECT_EQ(ParseCommandNumber(c.pszWord), c.llValue) << (c.pszWord ? c.pszWord : "(null)");
}

TEST(RPCommands, SettingCommandsAndTheirLines) {
    // The sign is dropped before the cut to a WORD: "-1" gives console mode 1, while cutting first
    // would give 65535, which is out of range and stored as 0. The interval's test for zero comes
    // before the cut, so "0" changes nothing but "65536" stores 0. A batch size of 0 becomes
    // 65535, yet "65537" is cut to 1.
    struct Case {
        int iCommand; // 4 interval, 5 batch size, 6 console messages
        const char* pszWord;
        WORD wStored;
        const char* pszLine; // nullptr: no line
    } cases[] = {
        {5, "0", 65535, "VHX Reporter : Process Batch Size Set To 65535"},
        {5, "many", 65535, "VHX Reporter : Process Batch Size Set To 65535"},
        {5, "-20", 20, "VHX Reporter : Process Batch Size Set To 20"},
        {5, "65537", 1, "VHX Reporter : Process Batch Size Set To 1"},
        {4, "65536", 0, "VHX Reporter : Probing Interval Set To 0 Seconds"},
        {4, "30", 30, "VHX Reporter : Probing Interval Set To 30 Seconds"},
        {4, "0", 10, nullptr}, // nothing changes
        {4, "x", 10, nullptr},
        {6, "7", 0, "VHX Reporter : Show Console Messages - No(0)"},
        {6, "2", 2, "VHX Reporter : Show Console Messages - Yes"},
        {6, "-1", 1, "VHX Reporter : Show Console Messages - No(1)"},
        {6, "65538", 2, "VHX Reporter : Show Console Messages - Yes"},
    };
    for (const Case& c : cases) {
        // Fresh settings for each case, so an interval command that changes nothing shows the
        // default of 10.
        CVH_RP_Settings settings;
        std::optional<std::string> line;
        WORD wStored = 0;
        if (c.iCommand == 4) {
            line = SetProbeInterval(&settings, c.pszWord);
            wStored = settings.wProbeInterval;
        } else if (c.iCommand == 5) {
            line = SetBatchSize(&settings, c.pszWord);
            wStored = settings.wBatchSize;
        } else {
            line = SetConsoleMessages(&settings, c.pszWord);
            wStored = settings.wConsoleMode;
        }
        EXPECT_EQ(wStored, c.wStored) << c.iCommand << " " << c.pszWord;
        EXPECT_EQ(line.has_value(), c.pszLine != nullptr) << c.iCommand << " " << c.pszWord;
        // The line may be absent by design, so the text is compared only when there is one and one
        // is expected.
        if (line && c.pszLine) {
            EXPECT_EQ(*line, c.pszLine);
        }
    }
}

// Compares whole lines, so the padding before the dash counts as well.
bool Holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(RPCommands, InformationRightAfterStart) {
    auto lines =
        ReporterInformationLines(CVH_RP_Settings(), CVH_RP_Statistics(), "CN=Mail/O=Org!!mail.box", 3);
    // The indexes below rely on this count; it holds while no throughput line is present.
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[1], "  VHX Reporter Information :");
    EXPECT_EQ(lines[3], "  MailBox File                     - CN=Mail/O=Org!!mail.box");
    EXPECT_EQ(lines[5], "  Seconds Addin Running            - 3");
    EXPECT_EQ(lines[7], "  Total Number Records Processed   - 0");
    EXPECT_EQ(lines[16], "  Process Batch Size               - 100");
    EXPECT_EQ(lines[17], "  Record Retry Count               - 2");
    EXPECT_EQ(lines[18], "  Show Console Messages            - No(0)");
    for (const auto& line : lines)
        EXPECT_EQ(line.find("Throughput"), std::string::npos);
    // With no mailbox name, an error line is shown in the list.
    EXPECT_TRUE(Holds(ReporterInformationLines(CVH_RP_Settings(), CVH_RP_Statistics(), nullptr, 0),
                      "ERROR: MailServer key not in notes.ini"));
}

TEST(RPCommands, ThroughputNeedsRecordsAndSecondsNotExceptions) {
    CVH_RP_Statistics statistics;
    // The total is a double and is shown cut, not rounded: 12.9 appears as 12.
    statistics.dProcessedTotal = 12.9;
    // 7 records in 5 seconds make 7 * 3600 / 5 = 5040 an hour. The exception count of 0 does not
    // suppress the line.
    statistics.dwProcessedLastBatch = 7;
    statistics.dwSecondsLastBatch = 5;
    statistics.dwExceptionsLastBatch = 0;
    auto lines = ReporterInformationLines(CVH_RP_Settings(), statistics, "mail.box", 0);
    EXPECT_TRUE(Holds(lines, "  Record Throughput Per Hour       - 5040 (approx)"));
    EXPECT_TRUE(Holds(lines, "  Total Number Records Processed   - 12"));
    statistics.dwProcessedLastBatch = 1;
    statistics.dwSecondsLastBatch = 7; // 514.28...: rounded up
    EXPECT_TRUE(Holds(ReporterInformationLines(CVH_RP_Settings(), statistics, "mail.box", 0),
                      "  Record Throughput Per Hour       - 515 (approx)"));
    // One record is still counted, but zero seconds would mean dividing by zero, so the line is
    // left out; the three exceptions do not bring it back.
    statistics.dwSecondsLastBatch = 0;
    statistics.dwExceptionsLastBatch = 3;
    for (const auto& line : ReporterInformationLines(CVH_RP_Settings(), statistics, "mail.box", 0))
        EXPECT_EQ(line.find("Throughput"), std::string::npos);
}

TEST(RPCommands, AboutNamesTheInstalledProduct) {
    // The flag changes the product name in the second line, index 1.
    EXPECT_EQ(ReporterAboutLines(TRUE)[1], "        Vorholt for Lotus Domino Reporter Module");
    EXPECT_EQ(ReporterAboutLines(FALSE)[1], "        Zembla for Lotus Domino Reporter Module");
    EXPECT_EQ(ReporterAboutLines(TRUE).size(), 4u);
}

} // namespace

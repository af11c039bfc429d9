// The diagnostics' notes.ini settings: the reply time-out and its bounds, the alerts switch, the disk
// checks and their levels.
#include <gtest/gtest.h>

#include "notesrt/osenv.h"
#include "configtask/Include/CVH_CM_DiagSettings.h"
#include "testsupport/temp_instance.h"

namespace {

// The rows fill this struct by position, so a new member must go where each row expects it. The
// list in ini holds names and values to set before the read; an empty list puts the defaults under
// test.
struct SettingsCase {
    const char* pszName;
    testsupport::IniSettings ini;
    WORD wTimeout;
    BOOL bAlerts;
    BOOL bDisk;
    // A row ends with these four in this order: 30, 15, 100, 20 expects an engine start of 30 MB
    // with a step of 15 MB, and the notes levels at their defaults.
    DWORD dwEngineStart, dwEngineStep, dwNotesStart, dwNotesStep;
};

TEST(DiagSettingsTest, EachSettingWithItsDefaultAndBounds) {
    const SettingsCase cases[] = {
        {"nothing set", {}, 60, TRUE, TRUE, 100, 20, 100, 20},
        {"a negative time-out waits 60 s and sends no alerts",
         {{"TALVEX_DIAG_TIMEOUT", "-5"}},
         60,
         FALSE,
         TRUE,
         100,
         20,
         100,
         20},
        {"900 s is cut to 600", {{"TALVEX_DIAG_TIMEOUT", "900"}}, 600, TRUE, TRUE, 100, 20, 100, 20},
        {"0 is the default", {{"TALVEX_DIAG_TIMEOUT", "0"}}, 60, TRUE, TRUE, 100, 20, 100, 20},
        {"a time-out within the bounds", {{"TALVEX_DIAG_TIMEOUT", "45"}}, 45, TRUE, TRUE, 100, 20, 100, 20},
        {"a step of 50 with a start of 30 becomes 15",
         {{"TALVEX_DISKFREE_ENGINE_START_MB", "30"}, {"TALVEX_DISKFREE_ENGINE_DECR_MB", "50"}},
         60,
         TRUE,
         TRUE,
         30,
         15,
         100,
         20},
        {"a start below 10 gives the start as the step",
         {{"TALVEX_DISKFREE_NOTES_START_MB", "8"}, {"TALVEX_DISKFREE_NOTES_DECR_MB", "20"}},
         60,
         TRUE,
         TRUE,
         100,
         20,
         8,
         8},
        {"a step within its start is kept",
         {{"TALVEX_DISKFREE_NOTES_START_MB", "500"}, {"TALVEX_DISKFREE_NOTES_DECR_MB", "50"}},
         60,
         TRUE,
         TRUE,
         100,
         20,
         500,
         50},
        {"1 turns the disk checks off and their settings are not read",
         {{"TALVEX_DISKFREE_CHECK", "1"}, {"TALVEX_DISKFREE_ENGINE_START_MB", "30"}},
         60,
         TRUE,
         FALSE,
         100,
         20,
         100,
         20},
        {"any other value turns them off too",
         {{"TALVEX_DISKFREE_CHECK", "yes"}},
         60,
         TRUE,
         FALSE,
         100,
         20,
         100,
         20},
        {"0 keeps them on", {{"TALVEX_DISKFREE_CHECK", "0"}}, 60, TRUE, TRUE, 100, 20, 100, 20},
    };
    for (const SettingsCase& c : cases) {
        // All rows run through the same checks below, so this trace is what tells which row
        // failed.
        SCOPED_TRACE(c.pszName);
        // One instance at a time: each case its own.
        testsupport::TempInstance instance({{"TALVEX_INSTALLED_PRODUCTS", "1"}});
        // The settings go in once the instance exists and before the read, which has to find them
        // there.
        for (const auto& [name, value] : c.ini)
            OSSetEnvironmentVariable(name.c_str(), value.c_str());
        const CM_DiagSettings s = CM_ReadDiagSettings();
        EXPECT_EQ(s.wReplyTimeout, c.wTimeout);
        EXPECT_EQ(s.bAlertsOn, c.bAlerts);
        EXPECT_EQ(s.bDiskChecksOn, c.bDisk);
        // No row sets this interval, so 20 is expected throughout, also where the disk checks are
        // off.
        EXPECT_EQ(s.dwDiskCheckMinutes, 20u);
        EXPECT_EQ(s.dwEngineStartMB, c.dwEngineStart);
        EXPECT_EQ(s.dwEngineStepMB, c.dwEngineStep);
        EXPECT_EQ(s.dwNotesStartMB, c.dwNotesStart);
        EXPECT_EQ(s.dwNotesStepMB, c.dwNotesStep);
        EXPECT_EQ(s.dwFileCheckMinutes, 60u);
        EXPECT_EQ(s.dwPercentStep, 10u);
        // The product value 1 gives anti-virus alone; the next test sets 3 and expects both
        // products.
        EXPECT_TRUE(s.bAntiVirus);
        EXPECT_FALSE(s.bAntiSpam);
    }
}

TEST(DiagSettingsTest, IntervalsAndThePercentStep) {
    testsupport::TempInstance instance;
    OSSetEnvironmentVariable("TALVEX_DIAG_MINS_INTERVAL", "15");
    OSSetEnvironmentVariable("TALVEX_DIAG_PERCENT_INCREMENT", "25");
    OSSetEnvironmentVariable("TALVEX_INSTALLED_PRODUCTS", "3");
    CM_DiagSettings s = CM_ReadDiagSettings();
    EXPECT_EQ(s.dwFileCheckMinutes, 15u);
    EXPECT_EQ(s.dwPercentStep, 25u);
    EXPECT_TRUE(s.bAntiVirus && s.bAntiSpam);
    // The same instance stays and the two values are overwritten. The second read must notice the
    // change and fall back to the defaults 60 and 10, neither keeping 15 and 25 nor turning -3
    // into 4294967293 minutes in the unsigned field.
    OSSetEnvironmentVariable("TALVEX_DIAG_MINS_INTERVAL", "-3");
    OSSetEnvironmentVariable("TALVEX_DIAG_PERCENT_INCREMENT", "0");
    s = CM_ReadDiagSettings();
    EXPECT_EQ(s.dwFileCheckMinutes, 60u);
    EXPECT_EQ(s.dwPercentStep, 10u);
}

} // namespace

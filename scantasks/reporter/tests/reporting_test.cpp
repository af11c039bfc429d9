// The anti-spam reporting object without a configuration manager: it cannot tell whether the server
// is managed, so every record waits, and each probe logs on again.
#include <gtest/gtest.h>

#include "scantasks/reporter/CVH_RP_Reporting.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/notesrt.h"
#include "testsupport/temp_instance.h"

namespace {

// Runs the reporting object for product 2 on a temporary instance whose repository holds one
// waiting document. With no configuration client the managed state stays unknown, so a check for
// work succeeds but reports nothing and leaves the document as it was. The instance comes first
// because the database calls, the session's server name and the reporting object depend on its
// settings.
TEST(RPReportingTest, WithoutAConfigurationClientTheRecordsWait) {
    testsupport::TempInstance instance{testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                                                             {"TALVEX_DBDIRECTORY", "talvex"},
                                                             {"TALVEX_ZBX_REPOSITORY", "zbxrepo.nsf"},
                                                             {"TALVEX_ZBX_CONFIGDB", "zbxconfig.nsf"},
                                                             {"TALVEX_CMLOGON_TIMEOUT", "1"},
                                                             {"TALVEX_ZBX_REPORTER_BATCH_SIZE", "7"}}};
    ASSERT_EQ(NSFDbCreate("talvex/zbxrepo.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/zbxrepo.nsf", &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
    // The document must carry the session's own server name. Under another name the search would
    // pass it over, and it would stay unreported for the wrong reason.
    CVH_UT_String strServer;
    ASSERT_EQ(CVH_UT_Session::GetServerName(&strServer), NOERROR);
    NSFItemSetText(hNote, "LG_ServerName", strServer.GetNative(), MAXWORD);
    NSFItemSetText(hNote, "UnprocessedRecord", "(LogEntry)", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(hNote, _NOTE_ID, &id);
    NSFNoteClose(hNote);

    CVH_RP_Reporting reporting(2);
    ASSERT_TRUE(reporting.IsValid());
    EXPECT_EQ(*reporting.ProbeInterval(), RP_SPAM_PROBE_INTERVAL);
    // The 7 comes from TALVEX_ZBX_REPORTER_BATCH_SIZE above.
    EXPECT_EQ(reporting.BatchSize(), 7);
    // An empty optional is not the same as false: on a server known to be unmanaged the record
    // would be marked at once.
    EXPECT_FALSE(reporting.IsStvManaged().has_value());
    EXPECT_EQ(reporting.CheckForWorkToDo(), NOERROR);
    EXPECT_EQ(reporting.LastReported(), 0u);
    ASSERT_EQ(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR);
    // 17 is the length of the item name, which this call takes without counting it itself.
    EXPECT_TRUE(NSFItemIsPresent(hNote, "UnprocessedRecord", 17));
    NSFNoteClose(hNote);
    reporting.RequestStop();
    // Once a stop is requested, the same call that returned NOERROR above ends with this status.
    EXPECT_EQ(reporting.CheckForWorkToDo(), 0x3348);
    NSFDbClose(hDb);
}

} // namespace

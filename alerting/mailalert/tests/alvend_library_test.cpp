// The alert client on the real alert event library: an event of the scanner reaches the alerting
// service's pipe with its variables and the definition's text expanded.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include "alerting/mailalert/CVH_UT_Alvend.h"
#include "alvend_fixture.h"
#include "testsupport/alert_pipe.h"

namespace {

// Runs the alert client end to end with the real event library and a pipe that plays the alerting
// service. Each test prepares the registry first, then starts the pipe, initialises the client,
// sets variables and sends one event while a second thread reads the pipe. The received message is
// then searched for the lines that the variables should have produced. Initialise has to come
// before SendEvent, and the registry values have to be in place before Initialise.
TEST(AlvendLibraryTest, VirusEventReachesThePipe) {
    alvendtest::AlvendEnvironment env;
    env.UseLibraryDirectory(KVEVENTU_DIR);
    env.MarkAlvendInstalled();
    // The last two parts of the path are the language and the event number: 0901 matches
    // PreferredLanguage below, and 1804 is the event sent. The %NAME% marks are to be replaced by
    // the variables set later.
    alvendtest::SetRegistryText(u"Software\\Kelvara Group\\Trisk\\Shared Components\\Events\\0901\\1804",
                                u"LONGDESCRIPT", u"Virus %VIRUSNAME% in %FILENAME% on %NOTESSERVERNAME%.");
    alvendtest::SetRegistryText(u"Software\\Kelvara Group\\Trisk\\Shared Components", u"PreferredLanguage",
                                u"0901");
    testsupport::AlertPipe pipe;
    ASSERT_TRUE(pipe.Serving());
    CVH_UT_Alvend alvend(u"OnAccess");
    ASSERT_EQ(alvend.Initialise(), NOERROR);
    ASSERT_EQ(alvend.SetVariable(ALV_VIRUSNAME, CVH_UT_String("EICAR-Test-File")), NOERROR);
    ASSERT_EQ(alvend.SetVariable(ALV_FILENAME, CVH_UT_String("eicar.com")), NOERROR);
    ASSERT_EQ(alvend.SetVariable(ALV_NOTESSERVERNAME, CVH_UT_String("CN=Srv1/O=Org1")), NOERROR);
    // The read runs on its own thread so that it can be waiting while SendEvent writes. A future
    // from std::async blocks in its destructor until the task ends, and the lambda holds the pipe
    // by reference, so the pipe must be declared before the future.
    auto received = std::async(std::launch::async, [&] { return pipe.Next(); });
    // Starts at a value other than the expected 0, so the check after sending proves that the
    // result was written.
    DWORD dwResult = 0xDEAD;
    ASSERT_TRUE(alvend.SendEvent(1804, &dwResult));
    EXPECT_EQ(dwResult, 0u);
    std::u16string message = received.get();
    // The carriage returns on both sides make a whole line match, so a longer number or name that
    // merely contains the text doesn't pass. On failure the first eight characters are shown,
    // narrowed to char.
    for (const char16_t* line : {u"\rTRAPID:1804\r", u"\rVIRUSNAME:EICAR-Test-File\r",
                                 u"\rFILENAME:eicar.com\r", u"\rNOTESSERVERNAME:CN=Srv1/O=Org1\r",
                                 u"CENTRALALERT:VERSION:6\rSTATUS:0\r"
                                 u"SOFTWARENAME:Vorholt\r"})
        EXPECT_NE(message.find(line), std::u16string::npos) << std::string(line, line + 8);
    // The expanded definition text has to be the very end of the message, after an empty line,
    // with all three marks replaced.
    std::u16string tail = u"\n\nVirus EICAR-Test-File in eicar.com on CN=Srv1/O=Org1.";
    EXPECT_EQ(message.substr(message.size() - tail.size(), tail.size()), tail);
}

// The variables a task sets reach the service under their names, read from the message it received.
TEST(AlvendLibraryTest, EveryVariableSetArrivesUnderItsName) {
    alvendtest::AlvendEnvironment env;
    env.UseLibraryDirectory(KVEVENTU_DIR);
    env.MarkAlvendInstalled();
    testsupport::AlertPipe pipe;
    ASSERT_TRUE(pipe.Serving());
    CVH_UT_Alvend alvend(u"Reporter");
    ASSERT_EQ(alvend.Initialise(), NOERROR);
    // Pairs each variable with the complete line expected in the message, so one table drives both
    // the setting and the checking.
    struct Field {
        WORD wId;
        const char* pszText;
        const char16_t* pszLine;
    } fields[] = {
        {ALV_NOTEID, "8F6", u"\rNOTEID:8F6\r"},
        {ALV_NOTESSERVERNAME, "CN=Srv1/O=Org1", u"\rNOTESSERVERNAME:CN=Srv1/O=Org1\r"},
        {ALV_NOTESDBNAME, "mail\\jdoe.nsf", u"\rNOTESDBNAME:mail\\jdoe.nsf\r"},
        {ALV_FILENAME, "report.doc", u"\rFILENAME:report.doc\r"},
        {ALV_VIRUSNAME, "EICAR test file", u"\rVIRUSNAME:EICAR test file\r"},
        {ALV_USERNAME, "Jane Doe", u"\rUSERNAME:Jane Doe\r"},
    };
    for (const Field& f : fields)
        ASSERT_EQ(alvend.SetVariable(f.wId, CVH_UT_String(f.pszText)), NOERROR);
    // The status goes in as an action code and comes out as the library's number: code 2 becomes
    // 57, the value looked for in the ENGINESTATUS line.
    ASSERT_EQ(alvend.SetEngineStatus(ALV_ENGINESTATUS, 2), NOERROR);
    auto received = std::async(std::launch::async, [&] { return pipe.Next(); });
    DWORD dwResult = 0xDEAD;
    ASSERT_TRUE(alvend.SendEvent(1805, &dwResult));
    EXPECT_EQ(dwResult, 0u);
    const std::u16string message = received.get();
    for (const Field& f : fields)
        EXPECT_NE(message.find(f.pszLine), std::u16string::npos) << f.pszText;
    EXPECT_NE(message.find(u"\rENGINESTATUS:57\r"), std::u16string::npos);
    EXPECT_NE(message.find(u"\rTRAPID:1805\r"), std::u16string::npos);
}

} // namespace

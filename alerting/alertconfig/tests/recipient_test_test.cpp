// The recipient dialog's Test through the bound event client to the alerting service: the text
// the service gets, the one recipient it mails, and the messages when it is stopped.
#include <gtest/gtest.h>

#include <string>
#include "alvsrvc/journal.h"
#include "notesrt/nsfdb.h"
#include "alerting/alertconfig/src/recipient_test.h"
#include "registry_fixture.h"
#include "testsupport/temp_instance.h"
#include "testsupport/win_instance.h"

namespace {

using alvtest::Narrow;

// Sends a test message from the dialog's code through the bound event client to a running service,
// then reads the service's journal to see what arrived and who was mailed. The mail box, the
// service manager, the platform installation and the service must exist before the libraries are
// bound and the test is sent. The stopped service comes last, because the earlier steps need it
// running.
TEST(RecipientTestTest, AnEMailTestReachesThatRecipientOnly) {
    testsupport::TempInstance instance;
    testsupport::WinInstance win;
    DBHANDLE box = NULLHANDLE;
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail.box", &box), NOERROR);
    // Opening the new box only proves that it is usable, and the handle is given back before the
    // service starts.
    NSFDbClose(box);
    ASSERT_TRUE(win.StartScm());
    ASSERT_TRUE(win.InstallAlerting());
    // The service is configured with another recipient, so a single delivery to Admin shows that
    // the test went past the configured list.
    ASSERT_TRUE(win.InstallAlertingService(
        instance.iniPath(), {" Priority Level:\"1\" Type:\"E-Mail\" Recipient:\"CN=Other/O=Org1\" "}));
    alvcnfg::PlatformLibraries libraries;
    ASSERT_EQ(libraries.Bind(u"ALV4.7"), 0); // the platform directory the installation named
    libraries.Events().SetAppID(alvcnfg::kAlertingApp);
    const std::u16string recipient = u" Priority Level:\"1\" Type:\"E-Mail\" Recipient:\"old@example.com\" ";
    EXPECT_EQ(
        alvcnfg::TestRecipient(libraries, u"", recipient, {u"CN=Admin/O=Org1", u"Alert test", u"AlvCnfg"}),
        alvcnfg::kTestSent);
    auto journal = alvsrvc::ReadJournal(win.Root());
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].device,
              " Priority Level:\"1\" Type:\"E-Mail\" Recipient:\"CN=Admin/O=Org1\" From:\"AlvCnfg\" "
              "Subject:\"Alert test\" ");
    ASSERT_EQ(journal[0].deliveries.size(), 1u);
    EXPECT_EQ(journal[0].deliveries[0].recipient, "CN=Admin/O=Org1");
    EXPECT_EQ(journal[0].deliveries[0].outcome, "delivered");
    EXPECT_EQ(journal[0].Field("TRAPID"), "2001");

    EXPECT_EQ(alvcnfg::TestRecipient(libraries, u"", recipient, {u"a@b.c", u"say \"hi\"", u""}),
              alvcnfg::kMsgQuoteInField);
    // The subject with a double quote was refused before sending, so the journal still holds the
    // one entry.
    EXPECT_EQ(alvsrvc::ReadJournal(win.Root()).size(), 1u);
    ASSERT_TRUE(win.StopAlertingService());
    EXPECT_EQ(alvcnfg::TestRecipient(libraries, u"", recipient, {u"a@b.c", u"", u""}),
              alvcnfg::kServiceNotRunning);
}

} // namespace

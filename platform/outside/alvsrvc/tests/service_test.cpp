// alvsrvc under winscm: installed by its setup, it answers each pipe message, journals it and
// delivers it to its recipients: a memo in the instance's mail.box, an alert file, an event-log
// record; a kind it has no device for is journalled as such, a malformed message is refused.
#include <gtest/gtest.h>

#include "alvsrvc/journal.h"
#include "notesrt/nsfdb.h"
#include "testsupport/child_process.h"
#include "testsupport/event_log.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "winrt/namedpipeapi.h"
#include "winrt/registry.h"
#include "winrt/winsvc.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using testsupport::RunProcess;

// The key paths are spelled out here and not taken from service_keys.h, so changing them there
// alone makes these tests fail.
constexpr const char* kRecipients = "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\Recipients";
constexpr const char* kCurrent = "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion";

// A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
void SetText(const char* path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The message as a sender would put it into the pipe: UTF-16 with the low byte first and a
// terminating zero.
std::vector<uint8_t> Message(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.insert(out.end(), {0, 0});
    return out;
}

// Each test gets its own Notes instance and its own Windows root, with the service installed and
// running when the test body starts. The journal therefore begins empty and the first message has
// the number 1.
class AlvsrvcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DBHANDLE box = NULLHANDLE;
        // The mailbox must be there before an alert is sent, because the tests look for the E-Mail
        // recipient's memo in it.
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail.box", &box), NOERROR);
        NSFDbClose(box);
        std::filesystem::create_directories(alerts_);
        // The service manager has to run before the setup, which registers the service with it.
        ASSERT_TRUE(win_.StartScm());
        auto setup = RunProcess(
            {std::string(TALVEX_BIN_DIR) + "/alvsrvc", "-install", "--notes-ini", instance_.iniPath()});
        ASSERT_EQ(setup.exitCode, 0) << setup.output;
        // Written after the setup, but before any message is sent. The service reads these values
        // for each message, so it does not matter if it is running already.
        SetText(kCurrent, "szCentAlertDir", alerts_);
        // The four recipients stand for three kinds that can be delivered and one that cannot.
        // Their order is the order of the deliveries in the journal.
        SetText(kRecipients, "Recipient0",
                " Priority Level:\"1\" Type:\"E-Mail\" Recipient:\"CN=Admin/O=Org1\" From:\"Alerts\" ");
        SetText(kRecipients, "Recipient1", " Priority Level:\"1\" Type:\"CentralizedAlert\" ");
        SetText(kRecipients, "Recipient2", " Priority Level:\"1\" Type:\"Logging\" Recipient:\"SRV1\" ");
        SetText(kRecipients, "Recipient3",
                " Priority Level:\"1\" Type:\"Printer\" Recipient:\"\\\\PS\\LASER\" ");
        // winscm may start the auto-start service itself; -start waits for it either way.
        ASSERT_EQ(RunProcess({std::string(TALVEX_BIN_DIR) + "/alvsrvc", "-start"}).exitCode, 0);
    }

    // Sends one message and returns the reply. A failed call gives a text with the error code, so
    // the comparison in the test shows what went wrong.
    std::string Call(const std::vector<uint8_t>& message) {
        // One byte more than the call may fill, so a zero always follows the reply.
        char reply[261] = {};
        DWORD read = 0;
        if (!CallNamedPipeA("\\\\.\\pipe\\Alvend", const_cast<uint8_t*>(message.data()),
                            static_cast<DWORD>(message.size()), reply, 260, &read, NMPWAIT_USE_DEFAULT_WAIT))
            return "<failed " + std::to_string(GetLastError()) + ">";
        // The reply arrives with its terminating zero; strnlen drops it and never looks past the
        // bytes received.
        return std::string(reply, strnlen(reply, read));
    }

    testsupport::TempInstance instance_;
    testsupport::WinInstance win_;
    // Must stay below win_, since members are initialised in the order of their declaration and
    // this one calls win_.Path.
    std::string alerts_ = win_.Path("alerts");
};

// The priority, the TRAPID, the repeated SEVERITY and the two lines of text each show up again in
// what the tests expect of the memo, the file and the event record.
const std::u16string kVirusAlert = u"Device:Type:\"AnyDevice\"\nPriority:3\nCENTRALALERT:VERSION:6\rSTATUS:"
                                   u"0\rTRAPID:1804\rVIRUSNAME:Harmless "
                                   u"Test File\rFILENAME:eicar.com\rSEVERITY:3\rSEVERITY:3\n\nA virus was "
                                   u"found in eicar.com.\nIt was cleaned.";

TEST_F(AlvsrvcTest, SetupMarksTheServiceInstalledAndNamesItsInstance) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCurrent, 0, KEY_READ, &key), ERROR_SUCCESS);
    char value[1024] = {};
    DWORD size = sizeof value, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "NotesIni", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(value), instance_.iniPath());
    // The installation directory, where the setup put the sample alert file.
    size = sizeof value;
    // The size was set back to the full buffer just above, because the first query replaced it
    // with the length of its own value.
    ASSERT_EQ(RegQueryValueExA(key, "szInstallDir", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    std::string dir = value;
    // Compared in canonical form because the stored directory ends in a slash and either path may
    // contain links.
    EXPECT_EQ(std::filesystem::canonical(dir), std::filesystem::canonical(TALVEX_BIN_DIR));
    std::ifstream sample(dir + "/test.alr", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    // The section name has 14 characters, and CR LF makes 16.
    EXPECT_EQ(text.substr(0, 16), "[CentralAlert]\r\n");
    EXPECT_NE(text.find("\r\nuMessageID=2001\r\n"), std::string::npos);
    // One section line and 27 values.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);
}

TEST_F(AlvsrvcTest, AnAlertForAnyDeviceReachesEveryRecipientAndIsJournalled) {
    ASSERT_EQ(Call(Message(kVirusAlert)), "OK");
    // Can be read at once, without waiting: the service writes the journal before it replies.
    auto journal = alvsrvc::ReadJournal(win_.Root());
    ASSERT_EQ(journal.size(), 1u);
    const alvsrvc::JournalEntry& entry = journal[0];
    EXPECT_TRUE(entry.accepted);
    EXPECT_EQ(entry.device, "Type:\"AnyDevice\"");
    EXPECT_EQ(entry.priority, 3);
    EXPECT_EQ(entry.Field("TRAPID"), "1804");
    EXPECT_EQ(entry.Field("VIRUSNAME"), "Harmless Test File");
    EXPECT_EQ(entry.text, "A virus was found in eicar.com.\nIt was cleaned.");
    // Type:"AnyDevice" stands for every configured recipient, so there is one delivery for each,
    // in the order of the registry values.
    ASSERT_EQ(entry.deliveries.size(), 4u);
    EXPECT_EQ(entry.deliveries[0].type, "E-Mail");
    EXPECT_EQ(entry.deliveries[0].recipient, "CN=Admin/O=Org1");
    EXPECT_EQ(entry.deliveries[0].outcome, "delivered");
    EXPECT_EQ(entry.deliveries[1].outcome, "delivered");
    EXPECT_EQ(entry.deliveries[2].outcome, "delivered");
    EXPECT_EQ(entry.deliveries[3].type, "Printer");
    // A kind without a device is still journalled with its outcome, and the alert as a whole is
    // answered with OK.
    EXPECT_EQ(entry.deliveries[3].outcome, "not deliverable here");

    auto memo = testsupport::DocumentWith("mail.box", "SendTo", "CN=Admin/O=Org1",
                                          {"Recipients", "From", "Subject", "Form"});
    ASSERT_FALSE(memo.empty());
    EXPECT_EQ(memo["Recipients"], std::vector<std::string>{"CN=Admin/O=Org1"});
    EXPECT_EQ(memo["From"], std::vector<std::string>{"Alerts"});
    EXPECT_EQ(memo["Form"], std::vector<std::string>{"Memo"});
    // Recipient0 has no Subject item, so the subject is made from the TRAPID and the first
    // sentence of the text.
    EXPECT_EQ(memo["Subject"], std::vector<std::string>{"Alert 1804: A virus was found in eicar.com."});
    EXPECT_EQ(testsupport::BodyTextsWithSubject("mail.box", "Alert 1804: A virus was found in eicar.com."),
              std::vector<std::string>{"A virus was found in eicar.com.\nIt was cleaned."});

    std::ifstream file(alerts_ + "/00000001.ALR", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    // The priority comes first, then the block's fields in their order, with the repeated SEVERITY
    // kept. The line feed in the text becomes a space, since each value has to fit on one line.
    EXPECT_EQ(content.str(),
              "[CentralAlert]\r\nPriority=3\r\nVERSION=6\r\nSTATUS=0\r\nTRAPID=1804\r\n"
              "VIRUSNAME=Harmless Test File\r\nFILENAME=eicar.com\r\nSEVERITY=3\r\nSEVERITY=3\r\n"
              "Message=A virus was found in eicar.com. It was cleaned.\r\n");

    auto record = testsupport::NewestEvent();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->source, u"Alvend");
    // The event's id is the alert's TRAPID.
    EXPECT_EQ(record->id, 1804u);
    EXPECT_EQ(record->type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(record->firstString, u"A virus was found in eicar.com.\nIt was cleaned.");
}

TEST_F(AlvsrvcTest, ADeviceTextIsTheOneRecipientAndAFileNeverReplacesAnother) {
    // Takes the name that the service would otherwise use for its first alert file.
    std::ofstream(alerts_ + "/00000001.ALR") << "uncollected";
    std::u16string alert = kVirusAlert;
    // Replaces the 16 characters of Type:"AnyDevice" that follow the 7 of "Device:".
    alert.replace(7, 16, u" Type:\"CentralizedAlert\" ");
    ASSERT_EQ(Call(Message(alert)), "OK");
    auto journal = alvsrvc::ReadJournal(win_.Root());
    ASSERT_EQ(journal.size(), 1u);
    ASSERT_EQ(journal[0].deliveries.size(), 1u);
    EXPECT_EQ(journal[0].deliveries[0].type, "CentralizedAlert");
    EXPECT_EQ(journal[0].deliveries[0].outcome, "delivered");
    std::ifstream first(alerts_ + "/00000001.ALR");
    std::string kept;
    std::getline(first, kept);
    // The file that was there first keeps its content, and the alert goes to the next number.
    EXPECT_EQ(kept, "uncollected");
    EXPECT_TRUE(std::filesystem::exists(alerts_ + "/00000002.ALR"));
    // The E-Mail recipient is still configured, but a device text of its own kind bypasses the
    // configured list.
    EXPECT_TRUE(testsupport::DocumentWith("mail.box", "SendTo", "CN=Admin/O=Org1", {}).empty());
}

TEST_F(AlvsrvcTest, AMalformedMessageIsJournalledAndRefused) {
    // The text has a proper terminator, so it gets past the checks of its bytes and fails at the
    // first line.
    ASSERT_EQ(Call(Message(u"Hello, service")), "REFUSED");
    ASSERT_EQ(Call(Message(kVirusAlert)), "OK") << "the service goes on serving";
    auto journal = alvsrvc::ReadJournal(win_.Root());
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_FALSE(journal[0].accepted);
    EXPECT_EQ(journal[0].reason, "no device line");
    EXPECT_TRUE(journal[0].deliveries.empty());
    EXPECT_TRUE(journal[1].accepted);
    // The refused message used up number 1.
    EXPECT_EQ(journal[1].number, 2);
}

} // namespace

namespace {

// The -stop command returns only when the service has stopped, so -start brings up a new run whose
// counter would begin at 0 again if it were not read from the journal.
TEST_F(AlvsrvcTest, ARestartedServiceNumbersOnFromItsJournal) {
    ASSERT_EQ(Call(Message(kVirusAlert)), "OK");
    ASSERT_EQ(RunProcess({std::string(TALVEX_BIN_DIR) + "/alvsrvc", "-stop"}).exitCode, 0);
    ASSERT_EQ(RunProcess({std::string(TALVEX_BIN_DIR) + "/alvsrvc", "-start"}).exitCode, 0);
    ASSERT_EQ(Call(Message(kVirusAlert)), "OK");
    auto journal = alvsrvc::ReadJournal(win_.Root());
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].number, 1);
    EXPECT_EQ(journal[1].number, 2);
}

} // namespace

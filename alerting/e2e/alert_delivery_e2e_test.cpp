// Alerts of the real alert event library on a Windows-side root with winscm and the alerting
// service: to another computer's service, to nobody when the service is stopped (the event log
// says why), and into the central alert folder from two processes at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "alerting/e2e/alert_client.h"
#include "platform/outside/alvsrvc/include/alvsrvc/journal.h"
#include "testsupport/child_process.h"
#include "testsupport/event_log.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace {

namespace fs = std::filesystem;
using alerte2e::AlertClient;

// Sends alerts through the real event library and checks both the send's result and where the
// alert ended up. Each test writes the client's registry settings or changes the service, sends
// through an AlertClient, and then reads a service journal, the event log or the alert folder. Two
// separate roots stand for two computers, so their journals tell which one received an alert. The
// last test has two child processes write into one folder at the same time.
constexpr const char* kClientKey = "Software\\Kelvara Group\\Trisk\\Shared Components\\Alert Client\\Vorholt";

// Stores a text setting with its terminator, creating the key if it is not there yet.
void SetClient(const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kClientKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

// The same for a number, written as REG_DWORD with the value's own four bytes.
void SetClient(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kClientKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

class AlertDeliveryE2E : public ::testing::Test {
  protected:
    // The service manager has to run before the alerting service can be installed with it. A fatal
    // failure here makes the framework skip the test body.
    void SetUp() override {
        ASSERT_TRUE(win_.StartScm());
        ASSERT_TRUE(win_.InstallAlerting());
    }
    testsupport::WinInstance win_;
};

// The second computer: its own root, its own winscm and alerting service.
class Srv2 {
  public:
    // The link under "computers" is what makes the second root reachable from the first by the
    // name SRV2.
    explicit Srv2(const testsupport::WinInstance& here) {
        fs::create_directories(here.Path("computers"));
        fs::create_directory_symlink(root_.Path(), here.Path("computers/SRV2"));
        testsupport::ChildOptions options = testsupport::SharedStreams();
        options.ownGroup = true; // its end also ends the service it started
        scm_ = std::make_unique<testsupport::ChildProcess>(std::string(TALVEX_BIN_DIR) + "/winscm",
                                                           std::vector<std::string>{"--root", root_.Path()},
                                                           options);
        // Waits until the pid file holds the pid of this very child; a missing or still empty file
        // reads as not ready. The chain stops at the first failure, so the service is started only
        // once it is installed.
        serving_ = testsupport::WaitUntil([&] {
                       std::ifstream in(root_.Path("scm/pid"));
                       pid_t pid = 0;
                       return in >> pid && pid == scm_->pid();
                   }) &&
                   Alvsrvc("-install") == 0 && Alvsrvc("-start") == 0;
    }
    // A constructor cannot use fatal assertions, which return a value-less result, so the outcome
    // is kept for the test to assert.
    bool Serving() const { return serving_; }
    std::vector<alvsrvc::JournalEntry> Journal() const { return alvsrvc::ReadJournal(root_.Path()); }

  private:
    // Gives the command's exit code, or -1 if it has not ended within 30 seconds.
    int Alvsrvc(const char* command) {
        testsupport::ChildOptions options = testsupport::SharedStreams();
        // Points the command at the second root instead of the test's own.
        options.setEnv = {"TALVEX_WINROOT=" + root_.Path()};
        options.unsetEnv = {"NOTES_INI"};
        testsupport::ChildProcess run(std::string(TALVEX_BIN_DIR) + "/alvsrvc", {command}, options);
        auto code = run.WaitFor(std::chrono::seconds(30));
        return code ? *code : -1;
    }

    // Declared before scm_ and therefore destroyed after it, so the directory object outlives the
    // process working in it.
    testsupport::TempDir root_{"srv2"};
    std::unique_ptr<testsupport::ChildProcess> scm_;
    bool serving_ = false;
};

TEST_F(AlertDeliveryE2E, AConfigurationNamingAnotherComputerDeliversThere) {
    Srv2 srv2(win_);
    ASSERT_TRUE(srv2.Serving());
    SetClient("Alvend Server Path", "SRV2");
    // 4 goes with delivery to the server; the folder test below uses 2.
    SetClient("AlertType", 4);
    AlertClient client(KVEVENTU_DIR);
    ASSERT_TRUE(client.Loaded());
    EXPECT_EQ(client.SendVirus(1804, u"EICAR-Test-File", u"eicar.com"), 0);
    // The journal is read without waiting, so a send that returns 0 must already have left its
    // entry.
    auto journal = srv2.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].Field("TRAPID"), "1804");
    EXPECT_EQ(journal[0].Field("VIRUSNAME"), "EICAR-Test-File");
    EXPECT_EQ(journal[0].Field("FILENAME"), "eicar.com");
    // Shows that the alert was not delivered to the local service as well.
    EXPECT_TRUE(alvsrvc::ReadJournal(win_.Root()).empty());

    // Longer than a computer's name: delivered nowhere.
    SetClient("Alvend Server Path", "ABCDEFGHIJKLMNOPQRST");
    // The same loaded client picks up the changed setting. The name has 20 characters, and the
    // result 2 differs from the 1 that a stopped service gives in the next test.
    EXPECT_EQ(client.SendVirus(1804, u"EICAR-Test-File", u"eicar.com"), 2);
    EXPECT_EQ(srv2.Journal().size(), 1u);
}

TEST_F(AlertDeliveryE2E, WithTheServiceStoppedTheSendFailsAndTheEventLogSaysWhy) {
    ASSERT_TRUE(win_.InstallAlertingService("", {}));
    // The 8-bit forwarder records what it got; forwarding goes on whatever the pipe did.
    const std::string calls = win_.Path("forwarded.txt");
    ::setenv("FORWARDER_LOG", calls.c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "Software\\Kelvara Group\\Trisk\\Shared Components\\Events\\Forwarding", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string forwarder = FORWARDER_DIR "/Forwarder_narrow.dll";
    RegSetValueExA(key, "Narrow", 0, REG_SZ, reinterpret_cast<const BYTE*>(forwarder.c_str()),
                   static_cast<DWORD>(forwarder.size() + 1));
    RegCloseKey(key);
    AlertClient client(KVEVENTU_DIR);
    ASSERT_TRUE(client.Loaded());
    // A send that works first shows that the later failure comes from stopping the service and not
    // from the setup.
    EXPECT_EQ(client.SendVirus(1805, u"EICAR-Test-File", u"eicar.com"), 0);
    ASSERT_EQ(alvsrvc::ReadJournal(win_.Root()).size(), 1u);
    ASSERT_TRUE(win_.StopAlertingService());
    EXPECT_EQ(client.SendVirus(1805, u"EICAR-Test-File", u"eicar.com"), 1);
    EXPECT_EQ(alvsrvc::ReadJournal(win_.Root()).size(), 1u);
    auto record = testsupport::NewestEvent();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->source, u"Alvend Event Interface");
    EXPECT_EQ(record->id, 0xC0000101u);
    // The text is checked in two pieces because the computer's name stands between the leading
    // backslashes and the pipe's name.
    EXPECT_EQ(
        record->firstString.rfind(u"Alvend Event Interface: The alert could not be sent through \\\\", 0), 0u)
        << std::string(record->firstString.begin(), record->firstString.end());
    EXPECT_NE(record->firstString.find(u"\\pipe\\Alvend: "), std::u16string::npos);
    std::ifstream in(calls);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Fatal, because the checks below index the second line, the one for the send whose pipe had
    // failed.
    ASSERT_EQ(lines.size(), 2u) << "both sends were forwarded";
    EXPECT_EQ(lines[1].rfind("A 1805 The virus EICAR-Test-File was found in eicar.com in the database ", 0),
              0u)
        << lines[1];
    EXPECT_NE(lines[1].find("; the item was removed."), std::string::npos) << lines[1];
    // "|3|eicar.com" has 12 characters.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 12), "|3|eicar.com") << "the severity at 1396, the file name";
    ::unsetenv("FORWARDER_LOG");
}

TEST_F(AlertDeliveryE2E, TwoProcessesSendingToTheFolderLoseNoAlert) {
    const std::string folder = win_.Path("central");
    fs::create_directories(folder);
    SetClient("Centralized Alerting Path", folder);
    SetClient("AlertType", 2);
    // Runs in each child, where a failed assertion would not reach this process; the return value
    // becomes the exit code instead: 2 for a library that did not load, 1 for a failed send.
    auto sender = [] {
        AlertClient client(KVEVENTU_DIR);
        if (!client.Loaded())
            return 2;
        for (int i = 0; i < 500; ++i) {
            // The last digit cycles from 0 to 9, so each child sends every file name 50 times.
            // Alerts with equal contents must still get files of their own.
            if (client.SendVirus(1804, u"EICAR-Test-File", u"file" + std::u16string(1, u'0' + i % 10)) != 0)
                return 1;
        }
        return 0;
    };
    // Both children are started before either is waited for, so that their sends overlap.
    testsupport::ChildProcess first(sender), second(sender);
    // A child that runs out of time yields no exit code, which does not equal 0 either.
    EXPECT_EQ(first.WaitFor(std::chrono::seconds(120)), 0);
    EXPECT_EQ(second.WaitFor(std::chrono::seconds(120)), 0);
    size_t alerts = 0, others = 0;
    std::string sample;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".ALR") {
            ++alerts;
            // Keeps whichever file is listed last. The order is unspecified, so the checks below
            // avoid the file name, which varies between alerts.
            sample = entry.path().string();
        } else {
            ++others;
        }
    }
    // Two children with 500 sends each; a name used twice would overwrite a file and lower the
    // count.
    EXPECT_EQ(alerts, 1000u);
    // No working files may be left behind under another extension.
    EXPECT_EQ(others, 0u);
    std::ifstream in(sample, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // getline removes only the line feed, so each line must still end in a carriage return,
        // and back() needs a line that is not empty.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');
        lines.push_back(line.substr(0, line.size() - 1));
    }
    // The section header and the 27 fields of AlertEventRecord, in the record's order: uMessageID
    // is the 18th field and so stands at index 18.
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[0], "[CentralAlert]");
    EXPECT_EQ(lines[1], "uFileVersion=1");
    EXPECT_EQ(lines[3], "szVirusName=EICAR-Test-File");
    EXPECT_EQ(lines[18], "uMessageID=1804");
}

} // namespace

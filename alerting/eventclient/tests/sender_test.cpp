// The send path to the alert pipe: the message byte for byte, values kept to their lines, disabled
// events, and a pipe that nobody serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "alerting/eventclient/src/alert_message.h"
#include "alerting/eventclient/src/block_text.h"
#include "alerting/eventclient/src/client_config.h"
#include "alerting/eventclient/src/definitions.h"
#include "alerting/eventclient/src/forwarding.h"
#include "alerting/eventclient/src/sender.h"
#include "testsupport/alert_pipe.h"
#include "testsupport/child_process.h"
#include "testsupport/event_log.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "winrt/eventlog.h"
#include "winrt/fileapi.h"
#include "winrt/namedpipeapi.h"
#include "winrt/registry.h"
#include "winrt/resources.h"
#include "winrt/sysinfo.h"

namespace {

using kveventu::FieldText;
using kveventu::SetField;

// A null name makes the key alone and writes no value. The size is in bytes, so the text helper
// below counts two per character and includes the terminator.
void SetKey(const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (name)
        RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}
void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text) {
    SetKey(path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}
void SetNumber(const std::u16string& path, const char16_t* name, DWORD value) {
    SetKey(path, name, REG_DWORD, &value, 4);
}

using testsupport::AlertPipe;

struct Blocks {
    EventMessageInfo message{};
    EventDetailInfo detail{};
    EventExtraInfo extra{};
};

// The fixture defines three events: 1804 is enabled, 1805 is disabled, and 1806 is disabled but
// marked as always alerting. Clock and address are fixed, which makes the messages and file names
// predictable.
class AlertSenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::u16string events = kveventu::kEventsRoot;
        // The names between percent signs are replaced from the event's detail block on sending;
        // the tests compare the expanded sentence.
        SetText(events + u"\\0901\\1804", u"LONGDESCRIPT", u"Virus %VIRUSNAME% found in %FILENAME%.");
        SetText(events + u"\\0901\\1804", u"SHORTDESCRIPT", u"Virus found");
        // No "Enabled" value is written for 1804, and it is still delivered: a missing value
        // counts as enabled.
        SetNumber(events + u"\\0901\\1804", u"SEVERITY", 4);
        SetText(events + u"\\0901\\1805", u"LONGDESCRIPT", u"Disabled.");
        SetNumber(events + u"\\0901\\1805", u"Enabled", 0);
        SetText(events + u"\\0901\\1806", u"LONGDESCRIPT", u"Always.");
        SetNumber(events + u"\\0901\\1806", u"Enabled", 0);
        SetNumber(events + u"\\0901\\1806", u"Always Alert", 1);
        SetKey(u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion", nullptr, 0,
               nullptr, 0);
        kveventu::LoadDefaults(u"0901");
        ASSERT_EQ(kveventu::SelectApp(4), ERROR_SUCCESS);
        context_.resources = resources_;
        context_.languageCode = u"0901";
        // The folder transport builds its file name from this tick, so 5000 shows up as
        // "00005000.ALR".
        context_.tick = [] { return 5000u; };
        context_.lookupAddress = [](std::u16string& a) {
            a = u"10.0.0.9";
            return true;
        };
    }
    // The module handle comes from the member initializer, so it is released here, once per test.
    void TearDown() override { FreeLibrary(resources_); }
    std::unique_ptr<Blocks> Virus() {
        auto b = std::make_unique<Blocks>();
        SetField(b->detail.wszVirusName, u"EICAR-Test-File");
        SetField(b->detail.wszFileName, u"eicar.com");
        SetField(b->detail.wszNotesServerName, u"CN=Srv1/O=Org1");
        return b;
    }
    // With alwaysOnly set, only events marked as always alerting are delivered.
    int Send(int id, Blocks& b, bool alwaysOnly = false) {
        return kveventu::SendEvent(4, id, &b.message, &b.detail, &b.extra, alwaysOnly, context_);
    }
    testsupport::WinInstance win_;
    // Loaded as a data file, the library gives access to its resources without any of its code
    // being run.
    HMODULE resources_ =
        LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    kveventu::PopulationContext context_;
};

TEST_F(AlertSenderTest, PipeMessageCarriesTheBlockAndTheExpandedText) {
    AlertPipe pipe;
    // The reader runs on its own thread because Send, on this one, needs somebody at the other end
    // of the pipe; get() then waits for the message.
    auto received = std::async(std::launch::async, [&] { return pipe.Next(); });
    auto b = Virus();
    ASSERT_EQ(Send(1804, *b), 0);
    std::u16string message = received.get();
    // The first two lines end in a line feed, while the lines of the block that follows end in a
    // carriage return.
    std::u16string head =
        u"Device:Type:\"AnyDevice\"\nPriority:4\nCENTRALALERT:VERSION:6\rSTATUS:0\rSOFTWARENAME:Vorholt\r";
    EXPECT_EQ(message.substr(0, head.size()), head);
    // Each search text has a carriage return on both sides, so it matches a whole line and not the
    // tail of a longer name such as SPECIFICTRAP.
    for (const char16_t* line :
         {u"\rTRAPID:1804\r", u"\rVIRUSNAME:EICAR-Test-File\r", u"\rFILENAME:eicar.com\r",
          u"\rNOTESSERVERNAME:CN=Srv1/O=Org1\r", u"\rSOURCEIP:10.0.0.9\r", u"\rSEVERITY:4\r"})
        EXPECT_NE(message.find(line), std::u16string::npos) << std::u16string(line).size();
    // A blank line divides the block from the expanded text, and nothing may follow that text.
    // This last SEVERITY line ends in a line feed, so it is not the one found in the loop above.
    std::u16string tail = u"\rSEVERITY:4\n\nVirus EICAR-Test-File found in eicar.com.";
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
    // The expanded text is also written back into the caller's block, where the later steps and
    // the caller can read it.
    EXPECT_EQ(FieldText(b->message.wszLongDescript), u"Virus EICAR-Test-File found in eicar.com.");
}

// In the block a carriage return ends a line, so one left inside a value would start a SEVERITY or
// TRAPID line of its own.
TEST_F(AlertSenderTest, LineBreaksInValuesBecomeBlanks) {
    AlertPipe pipe;
    auto received = std::async(std::launch::async, [&] { return pipe.Next(); });
    auto b = Virus();
    SetField(b->detail.wszMailSubjectLine, u"Hello\rSEVERITY:0\nTRAPID:1\r\nend");
    ASSERT_EQ(Send(1804, *b), 0);
    std::u16string message = received.get();
    // Each break character becomes one blank, so "\r\n" leaves two blanks before "end".
    EXPECT_NE(message.find(u"\rMAILSUBJECTLINE:Hello SEVERITY:0 TRAPID:1  end\r"), std::u16string::npos);
    EXPECT_EQ(message.find(u"\rSEVERITY:0"), std::u16string::npos);
    EXPECT_EQ(message.find(u"\rTRAPID:1\r"), std::u16string::npos);
}

TEST_F(AlertSenderTest, DisabledEventIsNotDelivered) {
    AlertPipe pipe;
    // Next takes a single message. Had one of the first two events been delivered, it would arrive
    // here instead of 1806.
    auto received = std::async(std::launch::async, [&] { return pipe.Next(); });
    auto disabled = Virus();
    // An event that is left out on purpose is a success for the caller: the result is 0, as for a
    // delivered one.
    EXPECT_EQ(Send(1805, *disabled), 0);
    // Not always-alerting, and only those are wanted: not delivered either.
    auto notAlways = Virus();
    EXPECT_EQ(Send(1804, *notAlways, true), 0);
    auto always = Virus();
    EXPECT_EQ(Send(1806, *always, true), 0);
    std::u16string first = received.get(); // the pipe's first message is the always-alerting event's
    EXPECT_NE(first.find(u"\rTRAPID:1806\r"), std::u16string::npos);
}

// No AlertPipe is created here, so opening the pipe fails with "file not found". Send reports this
// as 1 and writes the reason to the event log.
TEST_F(AlertSenderTest, PipeNobodyServesGivesOneAndAnEventLogEntry) {
    auto b = Virus();
    EXPECT_EQ(Send(1804, *b), 1);
    std::optional<testsupport::EventRecord> record = testsupport::NewestEvent();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, 0xC0000101u);
    std::u16string text = record->firstString;
    WCHAR computer[64];
    // On the way in this is the buffer's size in characters; on return it is the name's length
    // without the terminator, which the string below relies on.
    DWORD size = 64;
    GetComputerNameW(computer, &size);
    // Without a configured server path the pipe is looked for on the local computer, under its
    // real name. The text ends in two blanks, which are part of the comparison.
    std::u16string expected = u"Alvend Event Interface: The alert could not be sent through \\\\" +
                              std::u16string(reinterpret_cast<const char16_t*>(computer), size) +
                              u"\\pipe\\Alvend: The system cannot find the file specified.  ";
    EXPECT_EQ(text, expected);
}

TEST_F(AlertSenderTest, FolderTransportWritesOneAlertFile) {
    testsupport::TempDir dir;
    std::u16string config = std::u16string(kveventu::kAlertClientRoot) + u"\\Vorholt";
    // AlertType 2 sends the alert to a folder instead of the pipe, so this test needs no pipe
    // server.
    SetNumber(config, u"AlertType", 2);
    // The path ends in a slash here and does not in the next test; alerts must arrive in both
    // forms.
    SetText(config, u"Centralized Alerting Path", kveventu::Ascii16(dir.Path() + "/"));
    auto b = Virus();
    ASSERT_EQ(Send(1804, *b), 0);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string(), "00005000.ALR");
    std::ifstream in(files[0], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The count of line feeds fixes the number of lines in the file, so a line added to or dropped
    // from the format shows up here.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);
    EXPECT_NE(text.find("\r\nszVirusName=EICAR-Test-File\r\nszItemName=eicar.com\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nuMessageID=1804\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nszActualMessage=Virus EICAR-Test-File found in eicar.com.\r\n"),
              std::string::npos);
    // A folder too long for the file's name: no file, and the event log says so.
    std::string longFolder = dir.Path() + "/" + std::string(249 - dir.Path().size(), 'x');
    SetText(config, u"Centralized Alerting Path", kveventu::Ascii16(longFolder));
    auto again = Virus();
    // The result is 0 even though no file was written: with the folder transport this failure
    // shows in the event log alone.
    EXPECT_EQ(Send(1804, *again), 0);
    std::optional<testsupport::EventRecord> record = testsupport::NewestEvent();
    ASSERT_TRUE(record);
    std::u16string expected = u"Alvend Event Interface: The central alert could not be written to " +
                              kveventu::Ascii16(longFolder) +
                              u": Virus EICAR-Test-File found in eicar.com.  ";
    EXPECT_EQ(record->firstString, expected);
}

// The configuration is kept between alerts until its key changes: a change made by another process
// reaches the very next alert.
TEST_F(AlertSenderTest, ConfigurationChangedByAnotherProcessReachesTheNextAlert) {
    testsupport::TempDir first, second;
    std::u16string config = std::u16string(kveventu::kAlertClientRoot) + u"\\Vorholt";
    SetNumber(config, u"AlertType", 2);
    SetText(config, u"Centralized Alerting Path", kveventu::Ascii16(first.Path()));
    auto Count = [](const std::string& dir) {
        return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
    };
    // Two alerts make sure that the configuration has been read and kept before it changes. The
    // clock stands still, so the second file must take another name instead of replacing the
    // first.
    for (int i = 0; i < 2; ++i) {
        auto b = Virus();
        ASSERT_EQ(Send(1804, *b), 0);
    }
    ASSERT_EQ(Count(first.Path()), 2);
    std::string file = win_.Path("change.json");
    // Only the path is in the import, so AlertType must keep its value 2 for the next alert to go
    // to a folder at all.
    std::ofstream(file)
        << R"({"HKLM\\Software\\Kelvara Group\\Trisk\\Shared Components\\Alert Client\\Vorholt": )"
        << R"({"Centralized Alerting Path": ")" << second.Path() << R"("}})";
    testsupport::ChildProcess tool(REGIMPORT_PATH, {win_.Root(), file});
    // Waiting for the tool to end puts the change safely before the next Send.
    ASSERT_EQ(tool.Wait(), 0);
    auto b = Virus();
    ASSERT_EQ(Send(1804, *b), 0);
    EXPECT_EQ(Count(second.Path()), 1);
    EXPECT_EQ(Count(first.Path()), 2);
}

// The record form names every missing value "<UNKNOWN>", whether the field was set to an empty
// text, as the virus name is, or never set.
TEST_F(AlertSenderTest, RecordFormOfTheBlock) {
    AlertEventRecord r{};
    r.uFileVersion = 3;
    r.uStatus = 2;
    r.szVirusName = u"";
    r.szItemName = u"C:\\mail\\a.nsf";
    // The hour is written without a leading zero and the minute with one, so 9 and 5 become "9:05
    // AM"; the seconds do not appear.
    r.uYear = 2004, r.uMonth = 3, r.uDay = 3, r.uHour = 9, r.uMinute = 5, r.uSecond = 7;
    r.uMessageID = 1804;
    r.uSeverity = 4;
    r.uSpecificTrap = 1804;
    r.szActualMessage = u"text";
    // Date and time follow the locale, so it is set before the call; "3/3/2004" and "AM" belong to
    // en_US.
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(
        kveventu::RecordAlertBlock(r),
        u"CENTRALALERT:VERSION:3\rSTATUS:2\rENGINESTATUS:2\rSPECIFICTRAP:1804\rFILENAME:C:\\mail\\a.nsf\r"
        u"TASKNAME:<UNKNOWN>\rVIRUSNAME:<UNKNOWN>\rDATE:3/3/2004\rTIME:9:05 AM\rGMTTIME:<UNKNOWN>\r"
        u"USERNAME:<UNKNOWN>\rCOMPUTERNAME:<UNKNOWN>\rSOFTWARENAME:<UNKNOWN>\rSOFTWAREVERSION:<UNKNOWN>\r"
        u"SOURCEIP:<UNKNOWN>\rOS:<UNKNOWN>\rENGINEVERSION:<UNKNOWN>\rDATVERSION:<UNKNOWN>\rTRAPID:1804\r"
        u"SEVERITY:4");
    // The SPECIFICTRAP line belongs to file version 3; the same record as version 2 must come
    // without it.
    r.uFileVersion = 2;
    EXPECT_EQ(kveventu::RecordAlertBlock(r).find(u"SPECIFICTRAP"), std::u16string::npos);
}

// The name has 20 letters, more than the 15 a computer name may have. Result 2 stands for an
// unreachable server, unlike the 1 for a pipe that was not found.
TEST_F(AlertSenderTest, ServerNameTooLongForAComputerIsUnreachable) {
    std::u16string config = std::u16string(kveventu::kAlertClientRoot) + u"\\Vorholt";
    SetText(config, u"Alvend Server Path", u"ABCDEFGHIJKLMNOPQRST");
    auto b = Virus();
    EXPECT_EQ(Send(1804, *b), 2);
    std::optional<testsupport::EventRecord> record = testsupport::NewestEvent();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->firstString,
              u"Alvend Event Interface: The alert could not be sent through "
              u"\\\\ABCDEFGHIJKLMNOPQRST\\pipe\\Alvend: The network path was not found.  ");
    // Fifteen characters are a computer's name: tried, and not found here.
    SetText(config, u"Alvend Server Path", u"ABCDEFGHIJKLMNO");
    auto again = Virus();
    EXPECT_EQ(Send(1804, *again), 1);
}

// The listed libraries record their calls in a log file, which the tests read back. Most tests
// here serve no pipe, so Send returns 1 while the forwarders are still called.
class ForwardingTest : public AlertSenderTest {
  protected:
    void SetUp() override {
        AlertSenderTest::SetUp();
        setenv("FORWARDER_LOG", log_.c_str(), 1);
    }
    // The label is the name of the registry value and the path is its data, so one library can be
    // listed under several labels.
    void List(const char16_t* label, const char* kind) {
        std::string path = std::string(FORWARDER_DIR) + "/Forwarder_" + kind + ".dll";
        SetText(kveventu::kForwardingKey, label, kveventu::Ascii16(path));
    }
    // If no library was called there is no file, and reading it gives an empty text; the tests use
    // that as proof of no call.
    std::string Calls() {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Must stay before log_, whose initializer uses the directory's path; members are built in the
    // order of declaration.
    testsupport::TempDir dir_;
    std::string log_ = dir_.Path() + "/calls";
};

TEST_F(ForwardingTest, EachListedLibraryOnceInItsForm) {
    List(u"Wide", "wide");
    List(u"Wide again", "wide"); // the same path: loaded and called once
    List(u"Narrow", "narrow");
    List(u"Wide Dont Load", "narrow"); // never loaded
    auto b = Virus();
    EXPECT_EQ(Send(1804, *b), 1); // no pipe: not delivered, still forwarded
    // The wide form gets the application number and the raw blocks; the narrow one gets the
    // expanded text, the severity and the file name.
    EXPECT_EQ(Calls(),
              "W 4 1804 EICAR-Test-File\nA 1804 Virus EICAR-Test-File found in eicar.com.|4|eicar.com\n");
}

// Sixteen paths that cannot be loaded use up the places. The numbers 100 to 115 keep the labels
// distinct, and "Zz" puts the working library last in name order as well as in order of writing.
TEST_F(ForwardingTest, SeventeenthValueIsIgnored) {
    for (int i = 0; i < 16; ++i)
        SetText(kveventu::kForwardingKey, kveventu::Ascii16("Filler " + std::to_string(100 + i)).c_str(),
                u"/no/such/forwarder.dll");
    List(u"Zz the seventeenth", "wide");
    auto b = Virus();
    EXPECT_EQ(Send(1804, *b), 1);
    EXPECT_EQ(Calls(), "");
}

// The two ways of not delivering differ: a disabled event stops before the forwarders, while
// alwaysOnly holds back the delivery alone.
TEST_F(ForwardingTest, DisabledEventIsNotForwarded) {
    List(u"Wide", "wide");
    auto disabled = Virus();
    EXPECT_EQ(Send(1805, *disabled), 0);
    auto notAlways = Virus();
    EXPECT_EQ(Send(1804, *notAlways, true), 0); // not delivered, but forwarded
    EXPECT_EQ(Calls(), "W 4 1804 EICAR-Test-File\n");
}

// With this agent version registered, event 1275 goes to the forwarders as 1057. The pipe message
// keeps 1275, so the change of number must not reach the delivery.
TEST_F(ForwardingTest, OldConsoleAgentGetsItsOwnEventIds) {
    AlertPipe pipe;
    auto received = std::async(std::launch::async, [&] { return pipe.Next(); });
    List(u"Narrow", "narrow");
    SetText(u"SOFTWARE\\Kelvara Group\\Stanvard\\Application Plugins\\StvAgent2000", u"Version", u"2.5.0");
    SetText(std::u16string(kveventu::kEventsRoot) + u"\\0901\\1275", u"LONGDESCRIPT", u"Agent event.");
    auto b = Virus();
    EXPECT_EQ(Send(1275, *b), 0);
    EXPECT_NE(received.get().find(u"\rTRAPID:1275\r"), std::u16string::npos); // the pipe keeps the id
    EXPECT_EQ(Calls().substr(0, 7), "A 1057 ");                               // the forwarders get 1057
    // The changed engine status is left in the caller's block after the call.
    EXPECT_EQ(b->detail.dwEngineStatus, 58u);
}

TEST_F(AlertSenderTest, VeryLongValueIsShortenedInThePipeMessage) {
    AlertPipe pipe;
    auto received = std::async(std::launch::async, [&] { return pipe.Next(); });
    auto b = Virus();
    std::u16string longName = std::u16string(40000, u'n');
    // The block holds only the pointer, so longName has to live until Send returns.
    b->detail.pwszFileName = longName.c_str();
    // Virus() filled the fixed field with "eicar.com"; emptied, it leaves the long name as the
    // only source.
    b->detail.wszFileName[0] = 0;
    ASSERT_EQ(Send(1804, *b), 0);
    std::u16string message = received.get();
    size_t at = message.find(u"\rFILENAME:");
    ASSERT_NE(at, std::u16string::npos);
    size_t end = message.find(u'\r', at + 1);
    // Ten characters are skipped: the carriage return, the eight letters of FILENAME and the
    // colon.
    std::u16string value = message.substr(at + 10, end - at - 10);
    // The middle is cut out: 14995 characters from the front, three dots and 15000 from the end
    // make 29998.
    EXPECT_EQ(value.size(), 29998u);
    EXPECT_EQ(value.substr(14995, 3), u"...");
}

TEST_F(ForwardingTest, LongFileNamesAreCutForThe8BitCopy) {
    auto b = std::make_unique<Blocks>();
    std::u16string longName = u"/" + std::u16string(1500, u'd') + u"/name.txt";
    b->detail.pwszFileName = longName.c_str();
    kveventu::EventMessageInfo8 m8;
    kveventu::EventDetailInfo8 d8;
    kveventu::NarrowBlocks(b->message, b->detail, m8, d8);
    std::string cut = d8.szFileName;
    // The input has 1510 characters. 744 from the front, three dots and 270 from the end make
    // 1017, so the file's own name at the end survives.
    EXPECT_EQ(cut.size(), 1017u);
    EXPECT_EQ(cut.substr(744, 3), "...");
    EXPECT_EQ(cut.substr(cut.size() - 9), "/name.txt");
    // The copy's two pointers stay zero (read as bytes: the packed copy does not align them).
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(&d8) + offsetof(kveventu::EventDetailInfo8, pszFileName);
    // Sixteen bytes cover both pointers at eight bytes each.
    EXPECT_TRUE(std::all_of(bytes, bytes + 16, [](unsigned char c) { return c == 0; }));
}

} // namespace

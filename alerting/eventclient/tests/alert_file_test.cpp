// Central alert files: their 28 lines, clashing numbers, uncollected files and refused records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include "alerting/eventclient/src/alert_file.h"
#include "alerting/eventclient/src/block_text.h"
#include "testsupport/event_log.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"

namespace {

namespace fs = std::filesystem;

// Checks the alert file writer against real temporary folders. Each test starts from one complete
// sample record, alters a field or the folder where needed, calls the writer with a folder and a
// starting number, and then compares the result code and what the folder holds. The record's own
// alert path plays no part in where the file goes; the folder argument decides that.
AlertEventRecord Sample(const char16_t* message = u"Virus found.") {
    AlertEventRecord r{};
    // Differs on purpose from the expected uFileVersion=1, which shows that the record's version
    // is not copied into the file.
    r.uFileVersion = 2;
    r.uStatus = 7;
    r.szVirusName = u"EICAR";
    r.szItemName = u"eicar.com";
    r.szUserName = u"admin";
    r.szSoftware = u"Vorholt";
    r.szSoftwareVersion = u"";
    r.szComputerName = u"HOST1";
    r.uYear = 2026, r.uMonth = 3, r.uDay = 5, r.uHour = 14, r.uMinute = 7, r.uSecond = 9;
    r.szAlertPath = u"/srv/alerts";
    r.uSeverity = 4;
    r.szSourceIP = u"10.0.0.9";
    r.uMessageID = 1804;
    r.szTaskName = u"";
    r.szGMTTime = u"2026  3  5 14: 7: 9";
    r.szOS = u"WinXP V5.1";
    r.szEngineVersion = u"5.0";
    r.szDatVersion = u"4400";
    // A null client name is accepted and written as an empty value, unlike a null virus name,
    // which is refused.
    r.pszWinStaClientName = nullptr;
    r.uSpecificTrap = 1804;
    r.szActualMessage = message;
    return r;
}

std::string Read(const fs::path& path) {
    // Binary mode keeps the carriage returns, which the comparison includes.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Names(const fs::path& dir) {
    // Directory iteration has no fixed order; the set makes the comparison independent of it.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(AlertFileTest, FileOfTwentyEightLines) {
    testsupport::WinInstance win;
    testsupport::TempDir dir;
    std::u16string folder = kveventu::Ascii16(dir.Path());
    // The number 42 becomes the eight-digit name 00000042, and the carriage return and line feed
    // in the message become one blank each, so the message stays on its single line.
    ASSERT_EQ(kveventu::WriteAlertFile(Sample(u"line one\r\nline two"), folder, 42), kveventu::kFileWritten);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"00000042.ALR"});
    EXPECT_EQ(Read(dir / "00000042.ALR"),
              "[CentralAlert]\r\nuFileVersion=1\r\nuStatus=7\r\nszVirusName=EICAR\r\nszItemName=eicar.com\r\n"
              "szUserName=admin\r\nszSoftware=Vorholt\r\nszSoftwareVersion=\r\nszComputerName=HOST1\r\nuYear="
              "2026\r\n"
              "uMonth=3\r\nuDay=5\r\nuHour=14\r\nuMinute=7\r\nuSecond=9\r\nszAlertPath=/srv/"
              "alerts\r\nuSeverity=4\r\n"
              "szSourceIP=10.0.0.9\r\nuMessageID=1804\r\nszTaskName=\r\nszGMTTime=2026  3  5 14: 7: 9\r\n"
              "szOS=WinXP V5.1\r\nszEngineVersion=5.0\r\nszDatVersion=4400\r\ndwWinStaClientID=0\r\n"
              "pszWinStaClientName=\r\nuSpecificTrap=1804\r\nszActualMessage=line one  line two\r\n");
}

TEST(AlertFileTest, SameTickAndUncollectedFilesTakeTheNextNumber) {
    testsupport::WinInstance win;
    testsupport::TempDir dir;
    // The folder ends in a slash here, while the other tests pass it without adding one.
    std::u16string folder = kveventu::Ascii16(dir.Path() + "/");
    std::ofstream(dir / "00000100.ALR") << "uncollected";
    std::ofstream(dir / "00000101.TMP") << "being written";
    // Two writers of 500 alerts each, all stamped with the same tick.
    auto writer = [&] {
        // A failed assertion in here ends only this writer's lambda, not the test; the counts
        // below would then come out short.
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(kveventu::WriteAlertFile(Sample(), folder, 100), kveventu::kFileWritten);
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    std::set<std::string> names = Names(dir.Path());
    size_t alerts = 0;
    for (const std::string& name : names)
        alerts += name.size() == 12 && name.substr(8) == ".ALR";
    // Two writers of 500 alerts plus the uncollected file make 1001; the foreign temporary file
    // brings the folder to 1002 names.
    EXPECT_EQ(alerts, 1001u);
    EXPECT_EQ(Read(dir / "00000100.ALR"), "uncollected");
    EXPECT_EQ(Read(dir / "00000101.TMP"), "being written");
    EXPECT_EQ(names.size(), 1002u); // no temporary file is left behind
}

TEST(AlertFileTest, RefusedRecordsAndNames) {
    testsupport::WinInstance win;
    testsupport::TempDir dir;
    AlertEventRecord noVirus = Sample();
    noVirus.szVirusName = nullptr;
    EXPECT_EQ(kveventu::WriteAlertFile(noVirus, kveventu::Ascii16(dir.Path()), 1),
              kveventu::kFileMissingField);
    // A day of zero counts as a missing field, just as a null string does.
    AlertEventRecord noDay = Sample();
    noDay.uDay = 0;
    EXPECT_EQ(kveventu::WriteAlertFile(noDay, kveventu::Ascii16(dir.Path()), 1), kveventu::kFileMissingField);
    // Pads the path to exactly 250 characters, so the temporary path itself must be shorter than
    // that. With a slash and a twelve-character file name it would reach 263.
    std::u16string longFolder =
        kveventu::Ascii16(dir.Path() + "/" + std::string(250 - dir.Path().size() - 1, 'x'));
    ASSERT_EQ(longFolder.size(), 250u);
    // The long folder does not exist either, so this result also shows that the length is reported
    // ahead of the failed creation.
    EXPECT_EQ(kveventu::WriteAlertFile(Sample(), longFolder, 1), kveventu::kFileNameTooLong);
    EXPECT_EQ(kveventu::WriteAlertFile(Sample(), kveventu::Ascii16(dir.Path() + "/missing"), 1),
              kveventu::kFileNotCreated);
    // None of the four refusals may leave an alert or a temporary file behind.
    EXPECT_TRUE(Names(dir.Path()).empty());
}

} // namespace

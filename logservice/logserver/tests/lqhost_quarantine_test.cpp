// lqhost's quarantine object called over COM: an item with a stream becomes an extent record and
// a Viruses row with its bytes, and its extent goes once consumed; a row that cannot be added
// keeps both; only the server's own extent files are taken by name.
#include "log_service_fixture.h"

#include "logcommon/log_interfaces.h"
#include "testsupport/com_other_user.h"

#include <filesystem>

namespace {

using logtest::LogService;

class Quarantine : public LogService {
  protected:
    void SetUp() override {
        LogService::SetUp();
        CoInitialize(nullptr);
        ASSERT_EQ(CoCreateInstance(logcommon::CLSID_QTine, nullptr, CLSCTX_LOCAL_SERVER,
                                   logcommon::IID_IKVGQuarantineVirus,
                                   reinterpret_cast<void**>(&quarantine_)),
                  S_OK);
    }
    void TearDown() override {
        if (quarantine_)
            quarantine_->Release();
        CoUninitialize();
        LogService::TearDown();
    }
    HRESULT LogVirus(const std::u16string& number, size_t bytes) {
        IStream* stream = nullptr;
        CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        stream->Write(data.data(), static_cast<ULONG>(data.size()), nullptr);
        HRESULT hr = quarantine_->LogVirus(number.c_str(), u"EICAR", u"a.com", 3, stream, u"mail", u"sender",
                                           u"owner");
        stream->Release();
        return hr;
    }
    std::vector<std::string> ExtentFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(win_.Path("QtineExt"), ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    dao::Value Single(const std::string& sql) {
        dao::CDaoDatabase db;
        db.Open(database_, false, true);
        dao::CDaoRecordset set(&db);
        set.Open(dao::dbOpenSnapshot, sql);
        return set.IsEOF() ? dao::Value() : set.GetFieldValue(0);
    }

    logcommon::IKVGQuarantineVirus* quarantine_ = nullptr;
};

TEST_F(Quarantine, AnItemBecomesARowWithItsBytesAndItsExtentGoesOnceConsumed) {
    ASSERT_EQ(LogVirus(u"Q-1", 5000), S_OK);
    EXPECT_EQ(WaitForCount("SELECT * FROM Viruses WHERE QNumber = 'Q-1' AND VirusName = 'EICAR'", 1), 1);
    const std::vector<uint8_t> blob = Single("SELECT Virus FROM Viruses WHERE QNumber = 'Q-1'").AsBytes();
    ASSERT_EQ(blob.size(), 5000u);
    EXPECT_EQ(blob[4999], static_cast<uint8_t>(4999 * 7));
    for (int i = 0; i < 4000 && !ExtentFiles().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ExtentFiles().empty());
}

TEST_F(Quarantine, ARowThatCannotBeAddedKeepsItsExtentAndItsRecordUnmarked) {
    ASSERT_EQ(LogVirus(std::u16string(51, u'Q'), 100), S_OK);
    ASSERT_EQ(LogVirus(u"Q-2", 100), S_OK);
    EXPECT_EQ(WaitForCount("SELECT * FROM Viruses WHERE QNumber = 'Q-2'", 1), 1);
    EXPECT_EQ(Count("SELECT * FROM Viruses"), 1);
    // The second record is consumed, the first not: the file stays with its list.
    EXPECT_EQ(ExtentFiles(), (std::vector<std::string>{"qExt0000", "qExt0000.fin"}));
}

TEST_F(Quarantine, NamesOutsideTheExtentStoreAreRefusedAndNothingIsRead) {
    logcommon::IKVGQuarantineVirus2* byExtent = nullptr;
    ASSERT_EQ(
        quarantine_->QueryInterface(logcommon::IID_IKVGQuarantineVirus2, reinterpret_cast<void**>(&byExtent)),
        S_OK);
    const std::string outside = win_.Path("secret");
    { std::ofstream(outside) << "not an extent"; }
    const std::u16string wide(outside.begin(), outside.end());
    EXPECT_EQ(byExtent->LogVirusByExtent(wide.c_str(), 0), S_OK);
    byExtent->Release();
    ASSERT_EQ(LogVirus(u"Q-3", 10), S_OK); // a fence: records are written in order
    EXPECT_EQ(WaitForCount("SELECT * FROM Viruses WHERE QNumber = 'Q-3'", 1), 1);
    EXPECT_EQ(Count("SELECT * FROM Viruses"), 1);
    EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(Quarantine, CallersOfAnotherAccountAreRefused) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::vector<pid_t> servers = Processes("/lqhost");
    ASSERT_EQ(servers.size(), 1u);
    // Let the other account reach the socket: the check under test is lqhost's, not the directory's.
    const std::string socket = win_.Path("com/" + std::to_string(servers[0]));
    testsupport::LetOtherUsersReach(socket);
    testsupport::ChildProcess other(
        [&socket] { return testsupport::CallAsOtherUser(socket, logcommon::CLSID_QTine); });
    EXPECT_EQ(other.Wait(), 0) << "cut off without an answer";
    ASSERT_EQ(LogVirus(u"Q-4", 10), S_OK); // the instance's own account is let in
    EXPECT_EQ(WaitForCount("SELECT * FROM Viruses WHERE QNumber = 'Q-4'", 1), 1);
}

TEST_F(LogService, RetentionKeepsTheNewestThousandExchangeLines) {
    StartService();
    HANDLE pipe = Connect();
    // Each line is a row before the next is sent, so no two share a server time (the retention
    // keeps every row of the cut-off's time).
    for (int i = 0; i < 1005; ++i) {
        ASSERT_TRUE(Write(pipe, Exchange("row " + std::to_string(i))));
        ASSERT_EQ(
            WaitForCount("SELECT * FROM Exchange_Body WHERE Title = 'row " + std::to_string(i) + "'", 1), 1);
    }
    // The client stays: lqhost's timer runs the retention while it lives.
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body", 1000), 1000);
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body WHERE Title = 'row 4'"), 0);
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body WHERE Title = 'row 5'"), 1);
    EXPECT_EQ(Count("SELECT * FROM Generic"), 1000);
    CloseHandle(pipe);
}

} // namespace

// Full log databases moved aside while several clients write and a viewer reads: every record is
// stored once, in the databases moved aside or in the new one, none is dropped, and each shows in
// the viewers' queries with its component.
#include "log_service_fixture.h"

#include <filesystem>
#include <map>
#include <memory>

namespace {

class Rollover : public logtest::LogService {
  protected:
    void SetUp() override {
        divisor_ = 20; // a reconnect after a full database may take up to 3 s
        LogService::SetUp();
        logtest::SetNumber(logtest::kLogDb, "MaxAppRecords", 1000000); // retention keeps every line
        logtest::SetNumber("SOFTWARE\\Talvex\\Vorholt Exchange", "DebugOn", 1);
        // Small databases: every few hundred records fill one.
        ASSERT_NO_FATAL_FAILURE(StartService({"TALVEX_DAO_MAX_BYTES=300000"}));
    }
    // The log database and those moved aside when full (log0.mdb, log1.mdb, ...).
    std::vector<std::string> Databases() {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::directory_iterator(win_.Root())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("log", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".mdb") == 0)
                paths.push_back(entry.path().string());
        }
        return paths;
    }
    // How often each value of the query's first column stands in all the databases.
    std::map<std::string, int> Occurrences(const std::string& sql) {
        std::map<std::string, int> seen;
        for (const std::string& path : Databases())
            for (const std::string& value : Column(sql, path))
                ++seen[value];
        return seen;
    }
    static size_t Total(const std::map<std::string, int>& seen) {
        size_t n = 0;
        for (const auto& [value, count] : seen)
            n += static_cast<size_t>(count);
        return n;
    }
};

TEST_F(Rollover, EveryRecordIsStoredOnceAcrossManyRolloversUnderConcurrentWriters) {
    constexpr int kConnections = 4;
    constexpr long kRecords = 250;
    const std::string description(2000, 'd');
    testsupport::ChildProcess& exchange =
        win_.Start(logtest::kBin + "/logpipesend",
                   {"--connections", std::to_string(kConnections), "--records", std::to_string(kRecords),
                    "--title", "exchange", "--description", description});
    testsupport::ChildProcess& trace = win_.Start(
        logtest::kBin + "/logpipesend", {"--connections", std::to_string(kConnections), "--records",
                                         std::to_string(kRecords), "--type", "trace", "--title", "trace"});
    // A viewer reads the first database while it fills and is moved aside.
    std::unique_ptr<dao::CDaoDatabase> viewer;
    for (int i = 0; i < 6000 && !viewer; ++i) {
        if (::access(database_.c_str(), R_OK) == 0) {
            try {
                viewer = std::make_unique<dao::CDaoDatabase>();
                viewer->Open(database_, false, true);
            } catch (const std::exception&) {
                viewer.reset();
            }
        }
        if (!viewer)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(viewer) << "the first database is made";
    for (testsupport::ChildProcess* pClient : {&exchange, &trace}) {
        std::string output;
        pClient->ReadAll(output, std::chrono::seconds(300));
        EXPECT_EQ(pClient->WaitFor(std::chrono::seconds(60)), 0) << output;
        EXPECT_NE(output.find("total " + std::to_string(kConnections * kRecords)), std::string::npos)
            << output;
    }
    // The records the clients were told were taken are written after their answer.
    auto fence = Send({"--records", "1", "--title", "fence"});
    ASSERT_EQ(fence.exitCode, 0) << fence.output;
    // Read as the viewers show them: a line whose component is not in its own database is not shown.
    const std::string kExchange = "SELECT Title FROM [Display Exchange Log] WHERE Title LIKE 'exchange *'";
    const std::string kTrace = "SELECT TraceText FROM [Display debugTrace] WHERE TraceText LIKE 'trace *'";
    const size_t expected = kConnections * kRecords;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (Occurrences("SELECT Title FROM Exchange_Body WHERE Title = 'fence 0-0'").empty() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    EXPECT_GE(Databases().size(), 4u) << "several databases were filled";
    for (const std::string& sql : {kExchange, kTrace}) {
        const std::map<std::string, int> seen = Occurrences(sql);
        EXPECT_EQ(Total(seen), expected) << sql;
        EXPECT_EQ(seen.size(), expected) << sql;
        for (const auto& [value, count] : seen)
            EXPECT_EQ(count, 1) << value;
    }
}

} // namespace

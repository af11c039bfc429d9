// lqhost's spool: records kept in order until removed, a connection's repeat known in the same
// commit, a second server that waits for the first, and the keys rows are added with.
#include "logserver/queue_spool.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using logserver::QueueSpool;

std::vector<uint8_t> Bytes(const char* text) {
    return std::vector<uint8_t>(text, text + strlen(text));
}

class Spool : public ::testing::Test {
  protected:
    std::string Path() const { return dir_.Path() + "/lqhost.spool"; }
    testsupport::TempDir dir_{"spool"};
};

TEST_F(Spool, KeepsRecordsInOrderUntilRemovedAndAcrossOpens) {
    int64_t first = 0;
    {
        auto spool = QueueSpool::Open(Path());
        ASSERT_TRUE(spool);
        first = spool->Add(Bytes("a"), std::nullopt, 0)->id;
        const int64_t second = spool->Add(Bytes("b"), std::nullopt, 0)->id;
        spool->Add(Bytes("c"), std::nullopt, 0);
        EXPECT_TRUE(spool->Remove(second));
    }
    auto spool = QueueSpool::Open(Path());
    ASSERT_TRUE(spool);
    auto pending = spool->Pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].first, first);
    EXPECT_EQ(pending[0].second, Bytes("a"));
    EXPECT_EQ(pending[1].second, Bytes("c"));
    // A removed id is never given again: keys of rows stay unique.
    spool->Remove(pending[1].first);
    EXPECT_GT(spool->Add(Bytes("d"), std::nullopt, 0)->id, pending[1].first);
}

// The call threads and the queue thread share the spool: each add is kept while others add and
// remove, none falls back to memory only.
TEST_F(Spool, AddsFromSeveralThreadsAreAllKeptWhileOthersAreRemoved) {
    auto spool = QueueSpool::Open(Path());
    ASSERT_TRUE(spool);
    constexpr int kThreads = 4, kEach = 150;
    std::atomic<int> kept{0};
    std::atomic<bool> adding{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 1; i <= kEach; ++i) {
                auto added = spool->Add(Bytes("record"), static_cast<uint64_t>(t + 1), i);
                if (added && !added->repeat)
                    ++kept;
            }
        });
    }
    std::thread remover([&] {
        while (adding) {
            for (auto& [id, bytes] : spool->Pending())
                spool->Remove(id);
        }
    });
    for (auto& thread : threads)
        thread.join();
    adding = false;
    remover.join();
    EXPECT_EQ(kept, kThreads * kEach);
}

TEST_F(Spool, AConnectionsRepeatedNumberIsNotStored) {
    auto spool = QueueSpool::Open(Path());
    ASSERT_TRUE(spool);
    EXPECT_FALSE(spool->Add(Bytes("1"), 7u, 1)->repeat);
    EXPECT_FALSE(spool->Add(Bytes("2"), 7u, 2)->repeat);
    EXPECT_TRUE(spool->Add(Bytes("2 again"), 7u, 2)->repeat);
    EXPECT_TRUE(spool->Add(Bytes("1 again"), 7u, 1)->repeat);
    EXPECT_FALSE(spool->Add(Bytes("other connection"), 8u, 1)->repeat);
    EXPECT_EQ(spool->Pending().size(), 3u);
    // The numbers outlive their records.
    for (auto& [id, bytes] : spool->Pending())
        spool->Remove(id);
    EXPECT_TRUE(spool->Add(Bytes("2 late"), 7u, 2)->repeat);
}

TEST_F(Spool, KeysDifferBetweenSpoolFilesAndRecords) {
    auto spool = QueueSpool::Open(Path());
    ASSERT_TRUE(spool);
    EXPECT_NE(spool->KeyOf(1), spool->KeyOf(2));
    const auto key = spool->KeyOf(1);
    spool.reset();
    EXPECT_EQ(QueueSpool::Open(Path())->KeyOf(1), key); // the file keeps its id
    testsupport::TempDir other{"spool"};
    EXPECT_NE(QueueSpool::Open(other.Path() + "/lqhost.spool")->KeyOf(1), key);
}

TEST_F(Spool, ASecondServerWaitsUntilTheFirstLetsGo) {
    auto first = QueueSpool::Open(Path());
    ASSERT_TRUE(first);
    std::promise<void> opened;
    std::thread second([&] {
        auto spool = QueueSpool::Open(Path());
        opened.set_value();
    });
    auto future = opened.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    first.reset();
    future.wait();
    second.join();
}

} // namespace

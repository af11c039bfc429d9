// Reloads while records flow: every record reaches a live product and none is lost.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include "outbreak/service/ObProductList.h"

namespace {

struct Product {
    std::atomic<int>* delivered;
    std::atomic<int>* deadFed;
    bool alive = true;
    // Heap memory that each Feed writes to, so a product destroyed in the middle of a record would
    // be noticed by a memory checker.
    std::vector<int> rules = std::vector<int>(16, 0); // freed with the product
    ~Product() { alive = false; }
    void Feed() {
        if (!alive)
            ++*deadFed;
        for (int& r : rules)
            ++r;
        ++*delivered;
    }
};

TEST(ObProductListTest, ARebuildWaitsForTheRecordInHandAndNoRecordIsLost) {
    ObProductList<Product> list;
    std::atomic<int> delivered{0}, deadFed{0};
    auto build = [&] {
        ObProductList<Product>::Products products;
        // The temporary's destructor clears only its own flag; the product in the list is a copy
        // made before that and stays alive.
        products.push_back(std::make_unique<Product>(Product{&delivered, &deadFed}));
        return products;
    };
    // Built before the feeding thread starts: a record fed to an empty list would reach no product
    // and the final count would fall short.
    list.Rebuild(build);
    constexpr int kRecords = 20000;
    std::atomic<bool> fed{false};
    std::thread feed([&] {
        for (int i = 0; i < kRecords; ++i)
            list.ForEach([](Product& p) { p.Feed(); });
        fed = true;
    });
    int reloads = 0;
    while (!fed) {
        list.Rebuild(build);
        ++reloads;
    }
    feed.join();
    // Fewer would mean a record met an empty list, more that it met the old and the new product
    // together.
    EXPECT_EQ(delivered.load(), kRecords) << "one product at a time: each record reaches exactly one";
    EXPECT_EQ(deadFed.load(), 0);
    EXPECT_GT(reloads, 0);
    EXPECT_EQ(list.Count(), 1u);
}

} // namespace

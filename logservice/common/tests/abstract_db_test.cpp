// The query's archive form (the request between the log server and the writer) and the
// reference-counting handles.
#include "logcommon/abstract_db.h"

#include <gtest/gtest.h>

namespace {

using namespace logcommon;
using Bytes = std::vector<uint8_t>;

Bytes Store(const CAbstractQuery& query) {
    ArchiveWriter out;
    query.Store(out);
    return out.Bytes();
}

// Four bytes of version, the wide text mark FF FE FF with a one-byte count, then four zero bytes
// for each list. "ab" has count 2 but takes four bytes, as the count is in UTF-16 units.
TEST(AbstractQuery, AnEmptyQueryIsVersionNameAndTwoEmptyLists) {
    CAbstractQuery query(nullptr, "");
    EXPECT_EQ(Store(query), (Bytes{1, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    CAbstractQuery named(nullptr, "ab");
    EXPECT_EQ(Store(named), (Bytes{1, 0, 0, 0, 0xFF, 0xFE, 0xFF, 2, 'a', 0, 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(AbstractQuery, FieldsComeBeforeParametersAndAKeyMakesVersion2) {
    CAbstractQuery query(nullptr, "ExchangeLog Query");
    // The lists get different sizes, one parameter and two fields, so a load that mixed them up
    // would show in the counts.
    query.Parameters().SetValue("MachineName", Variant(std::string("SRV1")).Get());
    query.Fields().SetValue("Level", Variant(101).Get());
    query.Fields().Add(CGeneralProperty(CDataProperty("Virus", "/q/e.dat", 0, 9)));
    Bytes plain = Store(query);
    CAbstractQuery back(nullptr, "");
    ArchiveReader in(plain.data(), plain.size());
    ASSERT_TRUE(back.Load(in));
    EXPECT_EQ(back.Name(), "ExchangeLog Query");
    ASSERT_EQ(back.Fields().Count(), 2);
    EXPECT_EQ(back.Fields().At(0).GetName(), "Level");
    ASSERT_EQ(back.Parameters().Count(), 1);
    EXPECT_EQ(back.Parameters().At(0).GetName(), "MachineName");
    EXPECT_FALSE(back.Key());
    // Storing the loaded query again also compares what is not checked one by one, such as the
    // Virus property.
    EXPECT_EQ(Store(back), plain);

    CAbstractQuery::RecordKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        // Sixteen different bytes, 1 to 16, so a shifted or swapped byte is noticed.
        key[i] = static_cast<uint8_t>(i + 1);
    }
    query.SetKey(key);
    Bytes keyed = Store(query);
    EXPECT_EQ(keyed[0], 2);
    // The key is appended whole at the end; apart from that only the version grows, from 1 to 2.
    ASSERT_EQ(keyed.size(), plain.size() + 16);
    EXPECT_EQ(Bytes(keyed.end() - 16, keyed.end()), Bytes(key.begin(), key.end()));
    ArchiveReader keyedIn(keyed.data(), keyed.size());
    ASSERT_TRUE(back.Load(keyedIn));
    EXPECT_EQ(back.Key(), key);
    ArchiveReader cut(keyed.data(), keyed.size() - 1);
    EXPECT_FALSE(back.Load(cut)) << "a key cut short";
}

// The counter is held by reference and must outlive the object.
struct Counted : Ref {
    explicit Counted(int& deletes) : deletes_(deletes) {}
    ~Counted() override { ++deletes_; }
    int& deletes_;
};

TEST(Handles, TheLastHandleDeletesTheObjectOnce) {
    int deletes = 0;
    {
        safeHand<Counted> a(new Counted(deletes));
        safeHand<Counted> b = a;
        // One use for each handle; the assignments below must leave neither a surplus nor a lost
        // reference.
        EXPECT_EQ(a->Uses(), 2);
        a = a.get(); // the same object: the new reference comes first
        EXPECT_EQ(b->Uses(), 2);
        // Now a holds the last reference, and the end of the block deletes the object.
        b = nullptr;
        EXPECT_EQ(deletes, 0);
    }
    EXPECT_EQ(deletes, 1);
}

} // namespace

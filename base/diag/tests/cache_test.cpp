// The message-text cache: lookups, most-recently-used order, eviction and the byte limit.
#include <gtest/gtest.h>
#include <string>
#include "base/diag/CVH_UT_Cache.h"

namespace {

// Gives a standard string that the test macros can compare and print; it ends at the first zero
// character.
std::u16string Text(const CVH_String& s) {
    return std::u16string(s.GetWide());
}

class CacheTest : public ::testing::Test {
  protected:
    // Adds a text with its native byte length, as the message-file reader does.
    static void Add(CVH_UT_Cache& cache, DWORD key, const char* native, BOOL skipLookup = FALSE) {
        CVH_UT_String text(native);
        // The length parameter is a BYTE, so this helper suits texts of up to 255 bytes; 300 would
        // wrap to 44. The test with the long text calls the cache directly for that reason.
        cache.Add(key, text, static_cast<BYTE>(std::string(native).size()), skipLookup);
    }
    static std::u16string Get(CVH_UT_Cache& cache, DWORD key, int* pLength = nullptr) {
        // The output starts with a text of its own, so a lookup that left it untouched on a miss
        // would show up as "stale".
        CVH_UT_String out(u"stale");
        int length = cache.Lookup(key, &out);
        if (pLength != nullptr)
            *pLength = length;
        return Text(out);
    }
};

TEST_F(CacheTest, MissingKeyGivesMinusOneAndEmptyOut) {
    CVH_UT_Cache cache(4);
    // Starts at 0 so that the -1 must come from the lookup. The miss is tried on an empty cache
    // and again on one that holds another key.
    int length = 0;
    EXPECT_EQ(Get(cache, 7, &length), u"");
    EXPECT_EQ(length, -1);
    Add(cache, 1, "one");
    EXPECT_EQ(Get(cache, 7, &length), u"");
    EXPECT_EQ(length, -1);
}

TEST_F(CacheTest, LookupGivesTextAndByteLength) {
    CVH_UT_Cache cache(4);
    Add(cache, 0x3300, "Unable to allocate memory");
    // The literal is split because a hex escape takes every hex digit that follows, and the "f"
    // would become part of it. The two bytes of the umlaut make 8 bytes out of 7 characters.
    Add(cache, 0x3765,
        "Pr\xc3\xbc"
        "fung");
    int length = 0;
    EXPECT_EQ(Get(cache, 0x3765, &length), u"Pr\u00fcfung");
    EXPECT_EQ(length, 8) << "bytes, not characters";
    EXPECT_EQ(Get(cache, 0x3300, &length), u"Unable to allocate memory");
    EXPECT_EQ(length, 25);
    EXPECT_TRUE(cache.Contains(0x3300));
    EXPECT_FALSE(cache.Contains(0x3301));
    EXPECT_EQ(cache.GetCount(), 2u);
}

TEST_F(CacheTest, MaximumOfOneKeepsOnlyTheNewest) {
    CVH_UT_Cache cache(1);
    Add(cache, 1, "first");
    Add(cache, 2, "second");
    EXPECT_FALSE(cache.Contains(1));
    EXPECT_TRUE(cache.Contains(2));
    EXPECT_EQ(cache.GetCount(), 1u);
    EXPECT_EQ(Get(cache, 2), u"second");
}

// Keys 1, 2 and 3 fill the cache, with 3 the newest, so key 4 pushes out the one at the end.
// Untouched, that is 1; after a use of 1 the order is 1, 3, 2 and key 2 goes. Using 3 changes
// nothing, as it is already in front.
TEST_F(CacheTest, UseMovesToTheFrontSoTheLeastRecentlyUsedIsDropped) {
    struct Step {
        const char* what;
        DWORD touch;   // looked up (or re-added) before key 4 is added
        bool byAdding; // re-added without skip lookup instead of looked up
        DWORD dropped;
    };
    const Step steps[] = {
        {"nothing used", 0, false, 1},
        {"oldest looked up", 1, false, 2},
        {"oldest re-added", 1, true, 2},
        {"newest looked up", 3, false, 1},
    };
    for (const Step& step : steps) {
        CVH_UT_Cache cache(3);
        Add(cache, 1, "a");
        Add(cache, 2, "b");
        Add(cache, 3, "c");
        // 0 stands for no touch, which works because the keys start at 1.
        if (step.touch != 0) {
            if (step.byAdding)
                Add(cache, step.touch, "changed");
            else
                Get(cache, step.touch);
        }
        Add(cache, 4, "d");
        EXPECT_EQ(cache.GetCount(), 3u) << step.what;
        for (DWORD key = 1; key <= 4; ++key)
            EXPECT_EQ(cache.Contains(key), key != step.dropped) << step.what << " key " << key;
        if (step.byAdding) {
            // Adding a present key moves its entry to the front but discards the new text
            // "changed".
            EXPECT_EQ(Get(cache, step.touch), u"a") << "a present key keeps its text";
        }
    }
}

TEST_F(CacheTest, SkipLookupStoresWithoutLookingFirst) {
    CVH_UT_Cache cache(4);
    Add(cache, 1, "a");
    Add(cache, 1, "b", TRUE);
    // Without the lookup the same key is held twice, and both entries count towards the maximum.
    EXPECT_EQ(cache.GetCount(), 2u);
    EXPECT_EQ(Get(cache, 1), u"b") << "the newest entry is found first";
}

TEST_F(CacheTest, EmptyTextAndZeroMaximumStoreNothing) {
    CVH_UT_Cache cache(2);
    cache.Add(1, CVH_UT_String(), 0, FALSE);
    // An empty text is refused even when the caller claims 5 bytes for it.
    cache.Add(2, CVH_UT_String(u""), 5, FALSE);
    EXPECT_EQ(cache.GetCount(), 0u);
    CVH_UT_Cache none(0);
    Add(none, 1, "a");
    EXPECT_EQ(none.GetCount(), 0u);
}

TEST_F(CacheTest, StoresOnlyTheGivenBytesAndNeverHalfACharacter) {
    CVH_UT_Cache cache(4);
    std::string longText(300, 'x');
    // 255 is the largest length a BYTE can carry, so the last 45 of the 300 characters are left
    // out.
    cache.Add(1, CVH_UT_String(longText.c_str()), 255, FALSE);
    int length = 0;
    EXPECT_EQ(Get(cache, 1, &length), std::u16string(255, u'x'));
    EXPECT_EQ(length, 255);

    cache.Add(2, CVH_UT_String("abcdef"), 3, FALSE);
    EXPECT_EQ(Get(cache, 2, &length), u"abc");
    EXPECT_EQ(length, 3);

    // A cut inside a character keeps the characters before it.
    cache.Add(3, CVH_UT_String("ab\xe6\x97\xa5"), 4, FALSE);
    // Four bytes cover "ab" and two of the three bytes of the last character. Those two are
    // dropped as well, so the stored length is 2 and not the 4 that was passed.
    EXPECT_EQ(Get(cache, 3, &length), u"ab");
    EXPECT_EQ(length, 2);
}

TEST_F(CacheTest, RemoveLastEmptiesInOrderAndIsSafeWhenEmpty) {
    CVH_UT_Cache cache(3);
    Add(cache, 1, "a");
    Add(cache, 2, "b");
    cache.RemoveLast();
    EXPECT_FALSE(cache.Contains(1));
    EXPECT_TRUE(cache.Contains(2));
    cache.RemoveLast();
    // The third call meets an empty cache and must leave the count at 0; the add that follows
    // shows that the cache still works afterwards.
    cache.RemoveLast();
    EXPECT_EQ(cache.GetCount(), 0u);
    Add(cache, 5, "again");
    EXPECT_EQ(Get(cache, 5), u"again");
}

} // namespace

// Rule snapshots: the record's layout byte by byte, decoding what was encoded, and applying a saved
// state to a rebuilt rule when the counts differ, the action index lies beyond the actions, or the
// state comes from another boot.
#include <gtest/gtest.h>
#include "outbreak/service/ObRuleSnapshot.h"

namespace {

// Both tests start from the one state that Saved() builds. The first encodes it, reads single
// fields back at fixed offsets through At(), then decodes the whole record and compares it with
// the original. The second skips the encoding and applies the state directly to empty rules of
// varying shape, boot and tick. At() puts four bytes together lowest first, whatever the host's
// byte order; the top byte is cast before its shift so that 0x80 does not land in an int's sign
// bit.
DWORD At(const std::array<uint8_t, kObRuleSnapshotSize>& bytes, size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<DWORD>(bytes[offset + 3]) << 24;
}

ObRuleState Saved() {
    ObRuleState s;
    s.productDirectory = u"/srv/product";
    s.fingerPrint = u"5f3a9c21";
    s.bootId = 77;
    s.fired = 1;
    s.previousFired = 1;
    s.actionIndex = 1;
    s.allDone = 1;
    s.outOfOffice = 1;
    // The first action was done at tick 1000; the second has tick 0, which means never done, yet
    // carries a result with its top bit set.
    s.actions = {{1000, 0, 0}, {0, 0x80000001u, 5}};
    s.triggers = {{3, 9, 0x1234}};
    return s;
}

TEST(ObRuleSnapshotTest, TheRecordKeepsItsLayoutAndDecodesToWhatWasSaved) {
    ObRuleState s = Saved();
    auto bytes = EncodeRuleSnapshot(s);
    EXPECT_EQ(bytes[0], '/');
    // The second character lies at byte 2 because each takes two bytes.
    EXPECT_EQ(bytes[2], 's');
    EXPECT_EQ(bytes[520], '5');
    EXPECT_EQ(At(bytes, 1032), 77u);
    EXPECT_EQ(At(bytes, 1036), 1u);
    EXPECT_EQ(At(bytes, 1044), 1u);
    EXPECT_EQ(At(bytes, 1056), 2u);
    EXPECT_EQ(At(bytes, 1060), 1000u);
    EXPECT_EQ(At(bytes, 1060 + 12 + 4), 0x80000001u);
    EXPECT_EQ(At(bytes, 1060 + 12 + 8), 5u);
    // The trigger count follows 256 action slots of 12 bytes: 1060 + 3072 = 4132.
    EXPECT_EQ(At(bytes, 4132), 1u);
    EXPECT_EQ(At(bytes, 4136 + 4), 9u);
    EXPECT_EQ(At(bytes, 4136 + 8), 0x1234u);
    ObRuleState back;
    ASSERT_TRUE(DecodeRuleSnapshot(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back, s);
    EXPECT_FALSE(DecodeRuleSnapshot(bytes.data(), bytes.size() - 1, &back));
    bytes[1056] = 0x01;
    bytes[1057] = 0x01; // 257 actions
    // One action more than the 256 slots hold, so the count is refused although the size is right.
    EXPECT_FALSE(DecodeRuleSnapshot(bytes.data(), bytes.size(), &back));
}

TEST(ObRuleSnapshotTest, ASavedStateAppliesOnlyToARuleOfTheSameShape) {
    ObRuleState saved = Saved();
    struct Case {
        const char* what;
        size_t actions, triggers;
        DWORD actionIndex, boot, now;
        bool applied;
        DWORD expectedIndex, expectedAllDone, firstDoneTick;
    } cases[] = {
        {"same shape, same boot", 2, 1, 1, 77, 500, true, 1, 1, 1000},
        {"an action more", 3, 1, 1, 77, 500, false, 0, 0, 0},
        {"a trigger fewer", 2, 0, 1, 77, 500, false, 0, 0, 0},
        {"index beyond the actions", 2, 1, 2, 77, 500, true, 0, 0, 1000},
        {"another boot", 2, 1, 1, 78, 500, true, 1, 1, 500},
        {"another boot at tick 0", 2, 1, 1, 78, 0, true, 1, 1, 1},
    };
    for (const Case& c : cases) {
        saved.actionIndex = c.actionIndex;
        ObRuleState live;
        live.fingerPrint = u"5f3a9c21";
        live.actions.resize(c.actions);
        live.triggers.resize(c.triggers);
        EXPECT_EQ(ApplyRuleSnapshot(saved, c.boot, c.now, live), c.applied) << c.what;
        EXPECT_EQ(live.actionIndex, c.expectedIndex) << c.what;
        EXPECT_EQ(live.allDone, c.expectedAllDone) << c.what;
        if (!c.applied) {
            EXPECT_EQ(live.fired, 0u) << c.what << ": the rule starts idle";
            continue;
        }
        EXPECT_EQ(live.fired, 1u) << c.what;
        EXPECT_EQ(live.outOfOffice, 1u) << c.what;
        EXPECT_EQ(live.actions[0].doneTick, c.firstDoneTick) << c.what;
        EXPECT_EQ(live.actions[1].doneTick, 0u) << c.what << ": an action never done stays not done";
        EXPECT_EQ(live.actions[1].doResult, 0x80000001u) << c.what;
        EXPECT_EQ(live.triggers[0].userData, 9u) << c.what;
    }
    EXPECT_NE(CurrentBootId(), 0u);
    // The id must stay the same within a boot, or done ticks would be replaced as if after a
    // restart.
    EXPECT_EQ(CurrentBootId(), CurrentBootId());
}

} // namespace

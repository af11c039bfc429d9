// The request block and the messages against their bytes, and the activity check of a configuration.
#include <cstring>
#include "ConfigMgr/Include/CVH_CM_LocConfig.h"
#include "scantasks/emhook/CVH_EM_Activities.h"
#include "scantasks/common/OnAccessRequest.h"
#include "ConfigMgr/tests/config_fixture.h"

namespace {

// Takes the length explicitly, because the blocks contain zero bytes that would end a C string
// early.
std::string Bytes(const void* p, size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

TEST(RequestBlockTest, TheHooksBlockHasItsBytesInPlace) {
    OnAccessWorkEntry block;
    // The path has 10 characters and its stored length is 11, since the hook counts the
    // terminator. The backslash is stored as a forward slash.
    ASSERT_TRUE(OAFillRequest(&block, 0x0102, 0x11223344, 0x5566, CVH_UT_String("mail\\a.nsf"), 0x778899AA));
    // Little-endian and without padding: generation in 2 bytes, ticket block in 4, ticket offset
    // in 2, path length in 4. The path therefore starts at byte 12, with two bytes for each
    // character.
    std::string expected("\x02\x01\x44\x33\x22\x11\x66\x55\x0b\x00\x00\x00", 12);
    for (char c : std::string("mail/a.nsf"))
        expected += std::string(1, c) + '\0';
    // The note id takes the last 4 of the 530 bytes, at offset 526. Here 12 + 20 bytes are filled
    // so far, so 494 zeros follow; the unused part of the path must be cleared.
    expected.append(530 - 4 - expected.size(), '\0');
    expected += std::string("\xaa\x99\x88\x77", 4);
    EXPECT_EQ(Bytes(&block, sizeof block), expected);
}

TEST(RequestBlockTest, APathOfTheLimitKeepsTheNoteIdAndALongerOneSendsNothing) {
    OnAccessWorkEntry block;
    const std::string path(255, 'p');
    ASSERT_TRUE(OAFillRequest(&block, 1, 1, 12, CVH_UT_String(path.c_str()), 0xCAFE));
    // The unary plus makes a copy of the value, because the macro takes its arguments by reference
    // and a packed field cannot be bound to one.
    EXPECT_EQ(+block.dwPathLength, 256u);
    EXPECT_EQ(+block.wszPath[254], int('p'));
    EXPECT_EQ(+block.wszPath[255], 0);
    EXPECT_EQ(Bytes(reinterpret_cast<BYTE*>(&block) + 526, 4), std::string("\xfe\xca\x00\x00", 4));
    // 256 characters and the terminator fill the 257 places of the path exactly, from byte 12 up
    // to 526. One character more is refused rather than cut.
    ASSERT_TRUE(OAFillRequest(&block, 1, 1, 12, CVH_UT_String(std::string(256, 'p').c_str()), 1));
    // A pattern other than zero shows whether a refused call has written to the block.
    std::memset(&block, 0x5A, sizeof block);
    EXPECT_FALSE(OAFillRequest(&block, 1, 1, 12, CVH_UT_String(std::string(257, 'p').c_str()), 1));
    EXPECT_EQ(+block.wGeneration, 0x5A5A) << "untouched";
}

TEST(RequestBlockTest, MessagesHaveTheirFixedLengths) {
    // A 2-byte message id and a 4-byte value directly after it, 6 bytes in all. Padding between
    // them would make it 8 and break the exchange with the reader.
    OA_HANDLE_MSG update{MSG_CM_CONFIG_UPDATED, 0x01020304};
    EXPECT_EQ(Bytes(&update, sizeof update), std::string("\x2a\x00\x04\x03\x02\x01", 6));
    // 2 bytes of id and 16 of Unid. The third byte is Unid[0], which is 1, and the last is
    // Unid[15], which is 16 or 0x10.
    OA_UNID_MSG profile{MSG_OA_PROFILE, {}};
    for (BYTE i = 0; i < 16; ++i)
        profile.Unid[i] = BYTE(i + 1);
    const std::string bytes = Bytes(&profile, sizeof profile);
    ASSERT_EQ(bytes.size(), 18u);
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x0c\x00\x01", 3));
    EXPECT_EQ(bytes.back(), '\x10');
}

class ActivitiesTest : public ConfigTest {
  protected:
    // The two flags separate a missing item from an empty one: with the flag FALSE the item is not
    // written at all, with TRUE and no values it is written as empty text. CheckActivities treats
    // the two differently.
    std::unique_ptr<CVH_CM_Config> Config(const std::vector<std::string>& activities, bool bActivities,
                                          const std::vector<std::string>& what, bool bWhat) {
        NOTEHANDLE hNote = NewNote(m_hDb);
        NSFItemSetText(hNote, "Form", "OASConfig", 9);
        // The on-access form's items, as the configuration carries them without their prefix.
        auto append = [&](const char* pszName, const std::vector<std::string>& values) {
            const std::string item = std::string("OA_") + pszName;
            if (values.empty())
                NSFItemSetText(hNote, item.c_str(), "", 0);
            for (const std::string& v : values)
                NSFItemAppendTextList(hNote, item.c_str(), v.c_str(), WORD(v.size()), TRUE);
        };
        if (bActivities)
            append(EM_ITEM_ACTIVITIES, activities);
        if (bWhat)
            append(EM_ITEM_WHAT_TO_SCAN, what);
        NOTEID id = Save(hNote);
        NSFNoteClose(hNote);
        Forget(hNote);
        // As the hook has it: the manager's copy of the document, written into its block and read back.
        auto pNote = OpenLoaded(id);
        CVH_CM_LocConfig cached(*pNote, 1, FALSE, CVH_UT_String());
        EXPECT_EQ(cached.SaveToNSM(), NOERROR);
        // Built from the block's handle, so this has to come before FreeNSM gives the block up.
        // The tests use the configuration afterwards.
        auto pConfig = std::make_unique<CVH_CM_Config>(cached.GetNSMHandle());
        cached.FreeNSM();
        return pConfig;
    }
};

TEST_F(ActivitiesTest, TheActivityAndTheFilesToScanDecide) {
    struct Case {
        std::vector<std::string> activities;
        bool bActivities;
        std::vector<std::string> what;
        bool bWhat;
        BOOL bWrite;
        BOOL bExpected;
        BOOL bScanAll;
    };
    // The columns are the activities and whether their item exists, the files to scan and whether
    // theirs exists, then bWrite, the expected answer and the expected bScanAll. bScanAll is TRUE
    // just where the answer is TRUE and the files to scan are B; a refusal sets it to FALSE even
    // with B.
    const Case cases[] = {
        {{"R"}, true, {"B"}, true, TRUE, FALSE, FALSE},           // reads only: no update
        {{"R"}, true, {"B"}, true, FALSE, TRUE, TRUE},            // the open is
        {{"R", "W"}, true, {"S"}, true, TRUE, TRUE, FALSE},       // both
        {{"X", "Y", "W"}, true, {"S"}, true, TRUE, FALSE, FALSE}, // a third value is ignored
        {{"w"}, true, {"B"}, true, TRUE, FALSE, FALSE},           // case counts
        {{"W"}, false, {"B"}, true, TRUE, FALSE, FALSE},          // no item
        {{"W"}, false, {"B"}, true, FALSE, FALSE, FALSE},         // neither for an open
        {{}, true, {"B"}, true, TRUE, TRUE, TRUE},                // an empty item: updates
        {{}, true, {"S"}, true, FALSE, TRUE, FALSE},              // and opens
        {{"W"}, true, {"B"}, false, TRUE, FALSE, FALSE},          // no files to scan
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        auto pConfig = Config(c.activities, c.bActivities, c.what, c.bWhat);
        // Neither TRUE nor FALSE, so a call that leaves the output unset fails the comparison,
        // also when it refuses the activity.
        BOOL bScanAll = 2;
        EXPECT_EQ(CheckActivities(*pConfig, c.bWrite, &bScanAll), c.bExpected);
        EXPECT_EQ(bScanAll, c.bScanAll);
    }
}

} // namespace

// Detection records as every reader reads them, and the finding record's bytes.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "outbreak/ObDetectionRecord.h"

namespace {

// Copies the bytes out, so the offset need not be aligned. The caller makes sure that four bytes
// are there.
DWORD DwordAt(const std::string& bytes, size_t offset) {
    DWORD value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

TEST(RecordsTest, ARecordWithBothNamesEmptyIs88BytesAndCarriesOnlyTheFlags) {
    // The size 500 is passed on purpose: without an object name it has to be dropped.
    std::string bytes = ObMakeDetectionRecord(u"", 500, u"", true, false);
    ASSERT_EQ(bytes.size(), 88u);
    EXPECT_EQ(DwordAt(bytes, 52), 0u) << "no object name, no size";
    // Names start at byte 84. The empty object name takes only its two-byte terminator, so the
    // virus name is at 84 + 2 = 86 and the record ends at 88.
    EXPECT_EQ(DwordAt(bytes, 56), 86u);
    auto d = ObReadDetection(bytes.data(), static_cast<DWORD>(bytes.size()));
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->hasObjectName);
    EXPECT_EQ(d->virusName, u"");
    EXPECT_EQ(d->found, 1u);
}

TEST(RecordsTest, NamesAreFoundThroughTheirOffsets) {
    std::string bytes = ObMakeDetectionRecord(u"report.doc", 1234, u"EICAR-Test", true, true);
    // The 88 bytes already include both terminators. Two names of 10 characters add 40 bytes,
    // which gives 128.
    EXPECT_EQ(bytes.size(), 88u + 2 * (10 + 10));
    auto d = ObReadDetection(bytes.data(), static_cast<DWORD>(bytes.size()));
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->hasObjectName);
    EXPECT_EQ(d->objectName, u"report.doc");
    EXPECT_EQ(d->objectSize, 1234u);
    EXPECT_EQ(d->virusName, u"EICAR-Test");
    EXPECT_EQ(d->cleaned, 1u);
    // An object-name offset of 0 means no name, whatever follows the header.
    std::memset(bytes.data() + 48, 0, 4);
    d = ObReadDetection(bytes.data(), static_cast<DWORD>(bytes.size()));
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->hasObjectName);
}

TEST(RecordsTest, OnlyTheMarkerAndKindOfADetectionCount) {
    std::string good = ObMakeDetectionRecord(u"a.exe", 10, u"Virus", true, false);
    struct Case {
        const char* what;
        size_t offset;
        DWORD value;
    } cases[] = {{"marker 0", 32, 0}, {"kind 2", 36, 2}, {"kind 0", 36, 0}};
    // Each case spoils one field of a fresh copy, so a rejection can only come from that field.
    for (const Case& c : cases) {
        std::string bytes = good;
        std::memcpy(bytes.data() + c.offset, &c.value, 4);
        EXPECT_FALSE(ObReadDetection(bytes.data(), static_cast<DWORD>(bytes.size())).has_value()) << c.what;
    }
    // 40 bytes still cover the marker and the kind, so it is the length check that has to refuse
    // this.
    EXPECT_FALSE(ObReadDetection(good.data(), 40).has_value()) << "too short for its header";
    EXPECT_FALSE(ObReadDetection(nullptr, 88).has_value());
}

TEST(RecordsTest, ANameIsReadNoFurtherThanTheRecordReaches) {
    std::string bytes = ObMakeDetectionRecord(u"abcdef", 1, u"", false, false);
    // Put in as the virus name's offset, far past the end of the record; the name has to come back
    // empty rather than be read from there.
    DWORD far = 0x7FFFFFF0;
    std::memcpy(bytes.data() + 56, &far, 4);
    // Cut inside the object name: the name ends where the record does.
    auto d = ObReadDetection(bytes.data(), 84 + 6);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->objectName, u"abc");
    EXPECT_EQ(d->virusName, u"");
}

TEST(RecordsTest, FindingRecordsOfEachKind) {
    // The item size is written for an attachment only, so the 99 given for the other two kinds
    // must come out as 0.
    struct Case {
        ObFindingKind kind;
        const char16_t* name;
        DWORD itemSize;
        DWORD itemNameOffset, writtenSize, virusNameOffset, isVirus;
    } cases[] = {
        {ObFindingKind::Virus, u"W32/Worm", 99, 0, 0, 76, 1},
        {ObFindingKind::Attachment, u"REPORT.DOC", 1234, 76, 1234, 0, 0},
        {ObFindingKind::FileType, u"TAR.GZ", 99, 76, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::u16string name = c.name;
        // The buffer has to be sized by ObFindingRecordSize first, as the writer is given no
        // length. "W32/Worm" has 8 characters, so 81 + 16 = 97 bytes.
        std::string bytes(ObFindingRecordSize(name), '\0');
        EXPECT_EQ(bytes.size(), 81 + 2 * name.size());
        ObWriteFindingRecord(bytes.data(), c.kind, name, c.itemSize);
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(DwordAt(bytes, 32), 0xFFFFFFFFu);
        EXPECT_EQ(DwordAt(bytes, 36), 1u);
        EXPECT_EQ(DwordAt(bytes, 40), c.itemNameOffset);
        EXPECT_EQ(DwordAt(bytes, 44), c.writtenSize);
        EXPECT_EQ(DwordAt(bytes, 48), c.virusNameOffset);
        EXPECT_EQ(DwordAt(bytes, 52), c.isVirus);
        // The name is at byte 76 for all three kinds; only the offset field that points to it
        // differs, 48 for a virus and 40 for the others. It is read up to its terminator.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data() + 76)), name);
    }
}

} // namespace

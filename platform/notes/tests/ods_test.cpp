// Stored records: exact canonical bytes, round trips and the lengths of every record type.
#include "notesrt/nstatus.h"
#include "notesrt/ods.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Pins the stored form of records by passing them through the ODS calls and looking at the raw
// bytes. One helper writes a record over 0x5A filler, another reads bytes back into a struct, and
// both check that the cursor ends right behind the record. The round-trip test chains the two over
// patterned records. The layout tests instead set chosen fields to values whose bytes differ and
// compare slices at fixed offsets, so a wrong width, order or position shows. The last tests cover
// several records in one call and unknown types.
template <typename Record> std::string Write(WORD type, const Record& record) {
    std::string out(sizeof(Record), '\x5A');
    void* p = out.data();
    EXPECT_EQ(ODSWriteMemory(&p, type, &record, 1), NOERROR);
    EXPECT_EQ(static_cast<char*>(p), out.data() + out.size()) << "the cursor moves past the record";
    return out;
}

// The record starts as 0xA5 bytes, so a field the read leaves out differs from the original
// instead of matching by luck. The bytes come in by value because the call needs a cursor into
// writable memory.
template <typename Record> Record Read(WORD type, std::string bytes) {
    Record record;
    std::memset(&record, 0xA5, sizeof record);
    void* p = bytes.data();
    EXPECT_EQ(ODSReadMemory(&p, type, &record, 1), NOERROR);
    EXPECT_EQ(static_cast<char*>(p), bytes.data() + sizeof(Record));
    return record;
}

// Comparing with memcmp covers the whole struct, any padding included, so this holds only while
// the struct in memory is exactly as long as the stored record. The ODSLength check states the
// same rule for callers that step by that length.
template <typename Record> void ExpectRoundTrip(WORD type, const Record& record) {
    std::string bytes = Write(type, record);
    Record back = Read<Record>(type, bytes);
    EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0) << "type " << type;
    EXPECT_EQ(ODSLength(type), sizeof(Record)) << "type " << type;
}

// Distinct bytes in every position, so that a field moved or swapped shows.
template <typename Record> Record Patterned() {
    Record record;
    auto* p = reinterpret_cast<unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
        // Byte 0 gets 1, byte 1 gets 8, byte 36 gets 253, and byte 37 wraps from 260 to 4. Because
        // 7 is odd, values repeat only after 256 bytes.
        p[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    return record;
}

TEST(OdsTest, EveryRecordTypeRoundTripsAtItsSize) {
    ExpectRoundTrip(_OBJECT_DESCRIPTOR, Patterned<OBJECT_DESCRIPTOR>());
    ExpectRoundTrip(_FILEOBJECT, Patterned<FILEOBJECT>());
    ExpectRoundTrip(_CDOLEOBJ_INFO, Patterned<CDOLEOBJ_INFO>());
    ExpectRoundTrip(_MIME_PART, Patterned<MIME_PART>());
    ExpectRoundTrip(_RFC822ITEMDESC, Patterned<RFC822ITEMDESC>());
    ExpectRoundTrip(_CDPARAGRAPH, Patterned<CDPARAGRAPH>());
    ExpectRoundTrip(_CDPABDEFINITION, Patterned<CDPABDEFINITION>());
    ExpectRoundTrip(_CDPABREFERENCE, Patterned<CDPABREFERENCE>());
    ExpectRoundTrip(_CDTEXT, Patterned<CDTEXT>());
    ExpectRoundTrip(_CDLINK, Patterned<CDLINK>());
    ExpectRoundTrip(_CDOLEBEGIN, Patterned<CDOLEBEGIN>());
    ExpectRoundTrip(_CDHOTSPOTBEGIN, Patterned<CDHOTSPOTBEGIN>());
    ExpectRoundTrip(_CDACTION, Patterned<CDACTION>());
    ExpectRoundTrip(_CDACTIONFORMULA, Patterned<CDACTIONFORMULA>());
    ExpectRoundTrip(_CDACTIONLOTUSSCRIPT, Patterned<CDACTIONLOTUSSCRIPT>());
    ExpectRoundTrip(_CDFIELD, Patterned<CDFIELD>());
}

// The offsets the rich-text walks read: every field little-endian where the stored layout puts it.
TEST(OdsTest, RichTextObjectRecordsKeepTheirFieldOffsets) {
    // The empty braces zero the fields that are not set below, so each slice compared depends only
    // on the values given here.
    CDOLEBEGIN ole{};
    ole.Header = {SIG_CD_OLEBEGIN, 0x0120};
    ole.Flags = 0x01020304;
    ole.AttachNameLength = 0x0506;
    ole.TemplateNameLength = 7;
    std::string bytes = Write(_CDOLEBEGIN, ole);
    // Low byte first: the length 0x0120 is stored as 20 01, right after the two signature bytes.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xA7\xFF\x20\x01", 4));
    EXPECT_EQ(bytes.substr(6, 4), "\x04\x03\x02\x01") << "flags at 6";
    EXPECT_EQ(bytes.substr(12, 2), "\x06\x05") << "attachment name length at 12";
    EXPECT_EQ(bytes[16], 7) << "template name length at 16";

    CDHOTSPOTBEGIN hotspot{};
    hotspot.Header = {SIG_CD_HOTSPOTBEGIN, 40};
    hotspot.Type = HOTSPOTREC_TYPE_FILE;
    hotspot.Flags = HOTSPOTREC_RUNFLAG_LOTUSSCRIPT | HOTSPOTREC_RUNFLAG_ACTIONBUFFER;
    hotspot.DataLength = 0x0102;
    bytes = Write(_CDHOTSPOTBEGIN, hotspot);
    EXPECT_EQ(bytes[4], HOTSPOTREC_TYPE_FILE) << "type at 4";
    // The two run flags together make 0x00000180. The explicit length 4 is needed because a plain
    // literal would end at the first zero byte.
    EXPECT_EQ(bytes.substr(6, 4), std::string("\x80\x01\x00\x00", 4)) << "flags at 6";
    EXPECT_EQ(bytes.substr(10, 2), "\x02\x01") << "data length at 10";

    CDACTION action{};
    action.Header = {SIG_CD_ACTION, 60};
    action.Type = ACTION_LOTUSSCRIPT;
    action.Flags = 0x0A0B0C0D;
    action.TitleLength = 0x0305;
    action.FormulaLength = 0x0408;
    // Four different bytes, so a swap within the DWORD shows: 0x11223344 must appear as 44 33 22
    // 11 at 18 to 21.
    action.ShareId = 0x11223344;
    bytes = Write(_CDACTION, action);
    EXPECT_EQ(bytes[6], ACTION_LOTUSSCRIPT) << "kind at 6";
    EXPECT_EQ(bytes.substr(10, 4), "\x0D\x0C\x0B\x0A") << "flags at 10";
    EXPECT_EQ(bytes.substr(14, 2), "\x05\x03") << "title length at 14";
    EXPECT_EQ(bytes.substr(16, 2), "\x08\x04") << "code length at 16";
    EXPECT_EQ(bytes.substr(18, 4), "\x44\x33\x22\x11") << "share id at 18";
}

TEST(OdsTest, ActionBufferRecordsStateTheirCodeLengthAtEight) {
    CDACTIONFORMULA formula{};
    formula.Header = {SIG_ACTION_FORMULAONLY, 0x20};
    formula.Flags = 0x01020304;
    // This length is a WORD at 8, while the script record below has a DWORD at the same offset.
    // Code that reads either length must first tell the two apart by signature.
    formula.FormulaLength = 0x0A0B;
    std::string bytes = Write(_CDACTIONFORMULA, formula);
    EXPECT_EQ(bytes.substr(0, 2), "\x92\xFF");
    EXPECT_EQ(bytes.substr(4, 4), "\x04\x03\x02\x01") << "flags at 4";
    EXPECT_EQ(bytes.substr(8, 2), "\x0B\x0A") << "formula length at 8";

    CDACTIONLOTUSSCRIPT script{};
    script.Header = {SIG_ACTION_LOTUSSCRIPT, 0x30};
    script.ScriptLength = 0x01020304;
    bytes = Write(_CDACTIONLOTUSSCRIPT, script);
    EXPECT_EQ(bytes.substr(0, 2), "\x85\xFF");
    EXPECT_EQ(bytes.substr(8, 4), "\x04\x03\x02\x01") << "script length at 8, a DWORD";
    CDACTIONLOTUSSCRIPT back = Read<CDACTIONLOTUSSCRIPT>(_CDACTIONLOTUSSCRIPT, bytes);
    // The braces copy the field into a plain DWORD, so EXPECT_EQ binds its reference to that copy
    // and not to the member inside the record.
    EXPECT_EQ(DWORD{back.ScriptLength}, 0x01020304u);
    EXPECT_EQ(WORD{back.Header.Signature}, SIG_ACTION_LOTUSSCRIPT);
}

TEST(OdsTest, FileObjectIsLittleEndianInFieldOrder) {
    FILEOBJECT file{};
    file.Header.ObjectType = 0x0102;
    file.Header.RRV = 0x03040506;
    file.FileNameLength = 0x0708;
    file.HostType = HOST_STREAM;
    file.CompressionType = COMPRESS_HUFF;
    file.FileAttributes = ATTRIB_READONLY;
    file.Flags = 0;
    file.FileSize = 0x0A0B0C0D;
    file.FileCreated = TIMEDATE{{0x11121314, 0x15161718}};
    file.FileModified = TIMEDATE{{0x21222324, 0x25262728}};
    // Four WORDs at 8 to 15 hold host type, compression, attributes and flags. The file size
    // 0x0A0B0C0D follows at 16 as 0D 0C 0B 0A, then the created time at 20 and the modified time
    // at 28, each with its low DWORD first.
    const unsigned char expected[36] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x08, 0x07, 0x00,
                                        0x0C, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0D, 0x0C,
                                        0x0B, 0x0A, 0x14, 0x13, 0x12, 0x11, 0x18, 0x17, 0x16,
                                        0x15, 0x24, 0x23, 0x22, 0x21, 0x28, 0x27, 0x26, 0x25};
    // Comparing the whole string also fixes the length at 36: padding would make it longer, and a
    // skipped byte would show as the 0x5A filler.
    EXPECT_EQ(Write(_FILEOBJECT, file),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(OdsTest, MimePartAndRfc822DescriptorKeepTheirFieldOffsets) {
    MIME_PART part{};
    part.Version = MIME_PART_VERSION;
    part.Flags = MIME_PART_BODY_IN_DBOBJECT;
    part.PartType = MIME_PART_BODY;
    part.ByteCount = 0x1234;
    part.BoundaryLength = 5;
    part.HeadersLength = 0x0102;
    std::string bytes = Write(_MIME_PART, part);
    EXPECT_EQ(bytes[2], 0x04) << "flags at 2";
    EXPECT_EQ(bytes[6], MIME_PART_BODY) << "part type at 6";
    // 0x1234 is stored as 34 12. Lengths below 128 are compared as a single char instead, which
    // shows only their low byte.
    EXPECT_EQ(bytes.substr(8, 2), "\x34\x12") << "byte count at 8";
    EXPECT_EQ(bytes[10], 5) << "boundary length at 10";
    EXPECT_EQ(bytes.substr(12, 2), "\x02\x01") << "headers length at 12";

    RFC822ITEMDESC desc{};
    desc.Flags = 10;
    desc.NameLength = 7;
    desc.BodyLength = 0x0203;
    bytes = Write(_RFC822ITEMDESC, desc);
    EXPECT_EQ(bytes[2], 10);
    EXPECT_EQ(bytes[8], 7) << "name length at 8";
    EXPECT_EQ(bytes.substr(12, 2), "\x03\x02") << "body length at 12";
}

TEST(OdsTest, OleInfoNameLengthFollowsTheHeader) {
    CDOLEOBJ_INFO info{};
    info.Header.Signature = SIG_CD_OLEOBJ_INFO;
    // The header's length counts nine name bytes behind the fixed part, yet Write still expects
    // the cursor to move by sizeof info alone. The name is variable data that the caller has to
    // handle itself.
    info.Header.Length = sizeof info + 9;
    info.FileObjNameLength = 9;
    info.DisplayFormat = 0x0506;
    info.Flags = 0x01020304;
    std::string bytes = Write(_CDOLEOBJ_INFO, info);
    EXPECT_EQ(bytes.substr(0, 2), "\xC1\xFF");
    EXPECT_EQ(bytes[4], 9) << "the first WORD after the header";
    EXPECT_EQ(bytes.substr(30, 2), "\x06\x05") << "display format at 30";
    EXPECT_EQ(bytes.substr(32, 4), "\x04\x03\x02\x01") << "flags at 32";
}

TEST(OdsTest, SeveralIterationsMoveTheCursorOverAll) {
    OBJECT_DESCRIPTOR in[3] = {{1, 10}, {2, 20}, {3, 30}};
    std::string bytes(3 * sizeof(OBJECT_DESCRIPTOR), '\0');
    void* p = bytes.data();
    // The count is in records, not bytes, and the buffer must hold all three.
    ASSERT_EQ(ODSWriteMemory(&p, _OBJECT_DESCRIPTOR, in, 3), NOERROR);
    EXPECT_EQ(static_cast<char*>(p), bytes.data() + bytes.size());
    OBJECT_DESCRIPTOR out[3] = {};
    // The write left the cursor at the end of the buffer, so it has to go back to the start before
    // reading.
    p = bytes.data();
    ASSERT_EQ(ODSReadMemory(&p, _OBJECT_DESCRIPTOR, out, 3), NOERROR);
    // The third record is the one to check: a wrong step between records would already have
    // shifted it.
    EXPECT_EQ(WORD{out[2].ObjectType}, 3);
    EXPECT_EQ(DWORD{out[2].RRV}, 30u);
}

TEST(OdsTest, UnknownTypesAreRefusedWithoutTouchingAnything) {
    char source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char dest[8] = {};
    void* p = source;
    // An unknown type has length 0, so a loop that advances by this value would stand still;
    // callers must check for it.
    EXPECT_EQ(ODSLength(999), 0);
    EXPECT_EQ(ODSReadMemory(&p, 999, dest, 1), ERR_BAD_PARAM);
    // On refusal the cursor stays where it was, so the caller can still tell where the unread
    // record begins.
    EXPECT_EQ(p, source);
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(ODSWriteMemory(&p, 999, dest, 1), ERR_BAD_PARAM);
    // Here the type is valid, so the refusal is due to the null cursor alone.
    EXPECT_EQ(ODSReadMemory(nullptr, _CDTEXT, dest, 1), ERR_BAD_PARAM);
}

} // namespace

// The persisted form byte for byte: counts, null and empty strings, the font record, and loads of
// damaged streams that must fail and change nothing.
#include <gtest/gtest.h>
#include "outbreak/linkpane/LpPersist.h"

#include <cstring>
#include <string>

namespace {

// Compares the saved form of LpSettings with bytes put together by hand and feeds whole and
// damaged streams to LpLoadSettings. Bytes copies a complete stream and StreamOf makes one from a
// string; both leave it at its start, ready for a load. Le and Utf16 build the expected bytes, and
// Sample supplies settings that contain both null and empty strings.
std::string Bytes(IStream* stream) {
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return bytes;
}

// The caller must release the stream. TRUE makes the last release free its memory too.
IStream* StreamOf(const std::string& bytes) {
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

// The lowest byte comes first, so 0x300 becomes 00 03 00 00.
std::string Le(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string Utf16(const std::u16string& text) {
    std::string out;
    // The added zero becomes the terminator in the output, so an empty text still gives two bytes.
    for (char16_t c : text + u'\0')
        out += std::string{char(c), char(c >> 8)};
    return out;
}

LpSettings Sample() {
    LpSettings s;
    LpInitNewSettings(s);
    s.cx = 2646;
    s.cy = 1323;
    s.createOnStartup = 1;
    // The null start is saved as the count 0 alone, the empty end as the count 2 and a terminator.
    s.pairs = {{u"<BN>", u"<EN>"}, {LpText(), u""}};
    s.classIds = {u"{C5212337-6E84-45c6-92B0-F0C3C03028FC}", LpText()};
    s.text = u"Mail <BN>a@b (c:25)<EN>";
    s.font.lfWeight = 700;
    return s;
}

TEST(PersistTest, SavedBytes) {
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    LpSettings s = Sample();
    ASSERT_EQ(LpSaveSettings(stream, s), S_OK);
    std::string font(92, '\0');
    std::memcpy(font.data(), &s.font, 92); // x86-64 is little-endian: the record as it lies in memory
    // Seven numbers come first, then the pair count, the pairs, the class ids, the text and the
    // font. The number before a string is its size in bytes with the terminator: "<BN>" has 5
    // units and so 10 bytes, and the text 24 units and so 48.
    std::string expected = Le(0x300) + Le(2646) + Le(1323) + Le(1) + Le(1) + Le(0) + Le(0xFF0000) + Le(2) +
                           Le(10) + Utf16(u"<BN>") + Le(10) + Utf16(u"<EN>") + Le(0) + Le(2) + Utf16(u"") +
                           Le(2) + Le(78) + Utf16(u"{C5212337-6E84-45c6-92B0-F0C3C03028FC}") + Le(0) +
                           Le(48) + Utf16(u"Mail <BN>a@b (c:25)<EN>") + font;
    EXPECT_EQ(Bytes(stream), expected);
    stream->Release();
}

TEST(PersistTest, LoadThenSaveGivesTheSameBytesWithTheShellFace) {
    IStream* first = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &first);
    LpSettings s = Sample();
    LpSetFaceName(s.font, u"MS Shell Dlg");
    LpSaveSettings(first, s);
    std::string saved = Bytes(first);

    LpSettings loaded;
    // Bytes has put the stream back to its start, so the load begins at the first number.
    ASSERT_EQ(LpLoadSettings(first, loaded), S_OK);
    // Both strings read as empty, and only the flag shows that the counts 0 and 2 were told apart.
    EXPECT_TRUE(loaded.pairs[1].start.null);
    EXPECT_FALSE(loaded.pairs[1].end.null);
    EXPECT_TRUE(loaded.classIds[1].null);
    EXPECT_EQ(std::u16string(loaded.font.lfFaceName), u"MS Shell Dlg");
    IStream* second = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &second);
    LpSaveSettings(second, loaded);
    EXPECT_EQ(Bytes(second), saved);

    // Any face in the stream comes back as the shell face.
    LpSettings sans = Sample();
    IStream* third = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &third);
    LpSaveSettings(third, sans);
    LpLoadSettings(third, loaded);
    EXPECT_EQ(std::u16string(loaded.font.lfFaceName), u"MS Shell Dlg");
    first->Release();
    second->Release();
    third->Release();
}

TEST(PersistTest, DamagedStreamsFailAndChangeNothing) {
    IStream* good = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &good);
    LpSaveSettings(good, Sample());
    std::string bytes = Bytes(good);
    good->Release();
    std::string longCount = bytes;
    // Seven numbers of four bytes lie before the pair count, so it starts at 28. The new count
    // asks for far more pairs than the stream holds.
    longCount.replace(28, 4, Le(0x7FFFFFFF)); // pair count
    std::string oddString = bytes;
    // The byte count of the first string follows the pair count at 32. Nine bytes are no whole
    // number of 16-bit units.
    oddString.replace(32, 4, Le(9));
    // The cuts fall among the leading numbers, inside the first string (bytes 36 to 45) and one
    // byte before the end of the font record.
    std::string damaged[] = {bytes.substr(0, 20), bytes.substr(0, 40), bytes.substr(0, bytes.size() - 1),
                             longCount, oddString};
    for (const std::string& d : damaged) {
        IStream* stream = StreamOf(d);
        LpSettings kept;
        kept.text = u"kept";
        EXPECT_EQ(LpLoadSettings(stream, kept), E_FAIL) << d.size();
        EXPECT_EQ(kept.text, u"kept");
        // The cut in the font record fails only after the pairs were read, so a load that filled
        // the caller's settings as it went would leave pairs here.
        EXPECT_TRUE(kept.pairs.empty());
        stream->Release();
    }
}

} // namespace

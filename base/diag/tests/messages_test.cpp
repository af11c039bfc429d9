// The reader of messages.drv: texts by number, the checks of banner, checksum and directory, damaged
// files that must fail cleanly, the cache, and a file replaced while the reader lives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include "base/diag/CVH_UT_Messages.h"
#include "tests/fixtures/msgdrv_fixture.h"

using namespace msgfixture;

namespace {

// Each line is there for a case: 3301 has an empty text, 3302 holds a two-byte letter, 3765 has a
// different text in two sections, 3766 is a long text of 254 bytes, and 8001 is left out between
// two numbers that exist. Changing a line also changes the lengths the tests expect.
const std::string kCatalogue = "3300 | common | Unable to allocate memory\n"
                               "3301 | common |\n"
                               "3302 | common | Zürich 100%\n"
                               "3765 | on-access | On-access name\n"
                               "3766 | on-access | " +
                               std::string(254, 'x') +
                               "\n"
                               "3765 | config manager | Config manager name\n"
                               "8000 | extra | first extra\n"
                               "8002 | extra | third extra\n";

// Builds a good file for each test and keeps its unscrambled bytes beside it. A test either
// damages the stored file directly, which the checksum must notice, or edits the plain bytes and
// writes them back through WritePlain, so that the reader gets past the checksum to the damage
// meant for it.
class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = m_dir.Path("messages.drv");
        ASSERT_TRUE(BuildDrv(m_dir, kCatalogue, m_path));
        // Offsets in the tests refer to this plain form, in which the directory and the sections
        // can be found and changed.
        m_plain = Descramble(ReadBytes(m_path));
    }

    CVH_UT_String Path() const { return CVH_UT_String(m_path.c_str()); }

    // Writes plain bytes as the file, with a checksum that matches.
    void WritePlain(const Bytes& plain) { WriteBytes(m_path, Scramble(plain)); }

    std::string Text(CVH_UT_Messages& reader, WORD number, int* length = nullptr) {
        // Starts with a text of its own, so a failed lookup that left the caller's string
        // untouched would show up as "stale" instead of empty.
        CVH_UT_String out("stale");
        int n = reader.GetMessage(&out, number);
        if (length != nullptr) {
            *length = n;
        }
        return out.GetNative();
    }

    TempDir m_dir;
    std::string m_path;
    Bytes m_plain;
};

} // namespace

TEST_F(MessagesTest, ReadsTextsOfItsSectionAndOfTheExtraSection) {
    // The third argument is the size of the cache; 0 makes each lookup read the file.
    CVH_UT_Messages common(Path(), MSGFILE_CODE_UT, 0, FALSE);
    ASSERT_EQ(common.GetStatus(), MSGFILE_VALID);
    int length = 0;
    EXPECT_EQ(Text(common, 0x3300, &length), "Unable to allocate memory");
    EXPECT_EQ(length, 25);
    EXPECT_EQ(Text(common, 0x3302, &length), "Zürich 100%");
    // Z, the two bytes of ü, "rich", the space and "100%" make 1 + 2 + 4 + 1 + 4 = 12, although
    // there are only 11 characters.
    EXPECT_EQ(length, 12) << "the length counts bytes";
    EXPECT_EQ(Text(common, 0x3301, &length), "");
    EXPECT_EQ(length, 0) << "a record of length 0 is an empty text";
    EXPECT_EQ(Text(common, 0x3303, &length), "");
    EXPECT_EQ(length, -1) << "past the end of the section";
    EXPECT_EQ(Text(common, 0x3765, &length), "");
    EXPECT_EQ(length, -1) << "the on-access text is not in the common section";

    CVH_UT_Messages oa(Path(), MSGFILE_CODE_OA, 0, FALSE);
    ASSERT_EQ(oa.GetStatus(), MSGFILE_VALID);
    EXPECT_EQ(Text(oa, 0x3765), "On-access name");
    EXPECT_EQ(Text(oa, 0x3766, &length), std::string(254, 'x'));
    EXPECT_EQ(length, 254);
    EXPECT_EQ(Text(oa, 0x8000), "first extra");
    // 8001 is not in the catalogue but lies between 8000 and 8002, so the section has an empty
    // record in its place and the length is 0. 8003 lies past the last record and gives -1, so
    // callers must look at the length to tell the two apart.
    EXPECT_EQ(Text(oa, 0x8001, &length), "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Text(oa, 0x8002), "third extra");
    EXPECT_EQ(Text(oa, 0x8003, &length), "");
    EXPECT_EQ(length, -1);

    CVH_UT_Messages cm(Path(), MSGFILE_CODE_CM, 0, FALSE);
    EXPECT_EQ(Text(cm, 0x3765), "Config manager name");
}

TEST_F(MessagesTest, ChecksumTableIsFoundWithoutRegardToCase) {
    CVH_UT_Messages reader(Path(), MSGFILE_CODE_OA, 0, FALSE);
    uint32_t sum = 0;
    // Walks the section record by record: a length byte, then that many bytes of text, up to the
    // end marker. The sum takes in the length bytes and the marker as well as the text, so a
    // record of 2, 'o', 'k' adds 2 + 111 + 107 = 220.
    for (size_t p = SectionOffset(m_plain, MSGFILE_CODE_UT); m_plain[p] != MSGFILE_END_OF_SECTION;
         p += 1 + m_plain[p]) {
        sum += m_plain[p];
        for (size_t i = 1; i <= m_plain[p]; ++i) {
            sum += m_plain[p + i];
        }
    }
    sum += MSGFILE_END_OF_SECTION;
    EXPECT_EQ(reader.GetChecksum("ut"), sum);
    EXPECT_EQ(reader.GetStatus(), MSGFILE_VALID);
    EXPECT_EQ(reader.GetChecksum("NOSUCH"), 0u);
    // Asking for an unknown program changes the reader's status, even though the file itself was
    // found valid just before.
    EXPECT_EQ(reader.GetStatus(), MSGFILE_BAD_CHECKSUM);
}

TEST_F(MessagesTest, ReadingAtAnyOffsetGivesThePlainBytes) {
    CVH_UT_Messages reader(Path(), MSGFILE_CODE_OA, 0, FALSE);
    ASSERT_EQ(reader.GetStatus(), MSGFILE_VALID);
    FILE* file = std::fopen(m_path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The offsets jump back and forth, so a byte must be decoded by its place in the file and not
    // by what was read before it. Every fixed offset has to lie inside the file, as the
    // subtraction below is unsigned.
    const size_t offsets[] = {300, 0, 49, 50, 255, 256, 1000, 64, m_plain.size() - 3, 7};
    for (size_t offset : offsets) {
        uint8_t buffer[16] = {};
        ASSERT_EQ(std::fseek(file, static_cast<long>(offset), SEEK_SET), 0);
        // At 3 bytes before the end, 16 are asked for and only 3 can come.
        size_t want = std::min<size_t>(sizeof(buffer), m_plain.size() - offset);
        EXPECT_EQ(reader.MY_fread(buffer, 1, sizeof(buffer), file), want) << offset;
        EXPECT_EQ(Bytes(buffer, buffer + want),
                  Bytes(m_plain.begin() + offset, m_plain.begin() + offset + want))
            << "offset " << offset;
    }
    // Whole items only: 3 bytes left are no 4-byte item.
    uint8_t tail[8];
    std::fseek(file, static_cast<long>(m_plain.size() - 3), SEEK_SET);
    EXPECT_EQ(reader.MY_fread(tail, 4, 2, file), 0u);
    std::fclose(file);
    // A null file counts as nothing read.
    EXPECT_EQ(reader.MY_fread(tail, 1, 1, nullptr), 0u);
}

// Damaged files: each gives its failure code, and no lookup reads anything.
struct Damage {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    int status;
    // Takes the plain bytes by value, so a case may change them freely. Being a plain function
    // pointer, it accepts only lambdas that capture nothing.
    void (*apply)(const std::string& path, Bytes plain);
};

// Built on the fixture so that SetUp has written a good file before the damage is applied.
class MessagesDamage : public MessagesTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(MessagesDamage, GivesItsFailureCode) {
    GetParam().apply(m_path, m_plain);
    CVH_UT_Messages reader(Path(), MSGFILE_CODE_OA, 0, FALSE);
    EXPECT_EQ(reader.GetStatus(), GetParam().status);
    CVH_UT_Messages cached(Path(), MSGFILE_CODE_OA, 100, FALSE);
    // Loading ahead from a bad file must be harmless too, and must leave nothing in the cache for
    // the lookup below to find.
    cached.PreLoad(0, 0x377E);
    EXPECT_EQ(Text(cached, 0x3765), "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, MessagesDamage,
    ::testing::Values(Damage{"Missing", MSGFILE_CANNOT_OPEN,
                             [](const std::string& path, Bytes) { std::filesystem::remove(path); }},
                      Damage{"Empty", MSGFILE_BAD_BANNER,
                             [](const std::string& path, Bytes) { WriteBytes(path, {}); }},
                      Damage{"ShorterThanTheBanner", MSGFILE_BAD_BANNER,
                             [](const std::string& path, Bytes) {
                                 // Works on the stored bytes without scrambling anew, so the
                                 // checksum is not brought into line with the change.
                                 Bytes stored = ReadBytes(path);
                                 stored.resize(30);
                                 WriteBytes(path, stored);
                             }},
                      Damage{"BannerDiffersInOneCharacter", MSGFILE_BAD_BANNER,
                             [](const std::string& path, Bytes) {
                                 Bytes stored = ReadBytes(path);
                                 stored[3] ^= 0x20;
                                 WriteBytes(path, stored);
                             }},
                      Damage{"LastByteChanged", MSGFILE_BAD_CHECKSUM,
                             [](const std::string& path, Bytes) {
                                 Bytes stored = ReadBytes(path);
                                 stored.back() ^= 0x01;
                                 WriteBytes(path, stored);
                             }},
                      Damage{"Truncated", MSGFILE_BAD_CHECKSUM,
                             [](const std::string& path, Bytes) {
                                 Bytes stored = ReadBytes(path);
                                 stored.resize(stored.size() / 2);
                                 WriteBytes(path, stored);
                             }},
                      Damage{"HeaderOnly", MSGFILE_BAD_DIRECTORY,
                             [](const std::string& path, Bytes plain) {
                                 // Cut in the plain form and scrambled again: the checksum fits,
                                 // and the failure has to come from the directory.
                                 plain.resize(100);
                                 WriteBytes(path, Scramble(plain));
                             }},
                      Damage{"DirectoryPastTheEnd", MSGFILE_BAD_DIRECTORY,
                             [](const std::string& path, Bytes plain) {
                                 // So close to the top of the range that adding 16 in 32 bits
                                 // gives 0. A bounds check that adds before it compares would let
                                 // this offset through.
                                 PutDword(plain, MSGFILE_DIRECTORY_PTR, 0xFFFFFFF0u);
                                 WriteBytes(path, Scramble(plain));
                             }},
                      Damage{"DirectoryWithoutEnd", MSGFILE_BAD_DIRECTORY,
                             [](const std::string& path, Bytes plain) {
                                 // Every record from the directory on names a program nobody asks for.
                                 size_t at = Dword(plain, MSGFILE_DIRECTORY_PTR);
                                 // Leaves five whole records and 3 bytes of a sixth. With no end
                                 // record and no match the search runs to the end of the file and
                                 // has to stop at the incomplete one.
                                 plain.resize(at + 5 * sizeof(MSGFILE_DIRENTRY) + 3);
                                 for (size_t p = at; p + 1 < plain.size(); p += sizeof(MSGFILE_DIRENTRY)) {
                                     PutWord(plain, p, 0x4242);
                                 }
                                 WriteBytes(path, Scramble(plain));
                             }},
                      Damage{"NoSectionForTheProgram", MSGFILE_NO_PROGRAM,
                             [](const std::string& path, Bytes plain) {
                                 // Only the program's code is replaced, so the directory is still
                                 // well formed and the search ends without a match.
                                 PutWord(plain, DirectoryRecord(plain, MSGFILE_CODE_OA), 0x4242);
                                 WriteBytes(path, Scramble(plain));
                             }},
                      Damage{"NoExtraSection", MSGFILE_NO_PROGRAM,
                             [](const std::string& path, Bytes plain) {
                                 // The on-access section is still there, yet the reader fails: it
                                 // needs the extra section as well as its own.
                                 PutWord(plain, DirectoryRecord(plain, MSGFILE_CODE_EXTRA), 0x4242);
                                 WriteBytes(path, Scramble(plain));
                             }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Sections that point or run past the end of the file: the lookups fail, they never read beyond it.
TEST_F(MessagesTest, DamagedSectionsFailTheirLookups) {
    struct Case {
        const char* name;
        // The cases redirect the offset that stands two bytes into a directory record, behind the
        // program's code.
        void (*apply)(Bytes& plain);
    } cases[] = {
        {"SectionPastTheEnd",
         [](Bytes& plain) { PutDword(plain, DirectoryRecord(plain, MSGFILE_CODE_OA) + 2, 0x7FFFFFF0u); }},
        {"TextRunsPastTheEnd",
         [](Bytes& plain) {
             // The on-access section as the file's last bytes, its first record claiming 200 bytes.
             PutDword(plain, DirectoryRecord(plain, MSGFILE_CODE_OA) + 2,
                      static_cast<uint32_t>(plain.size()));
             // The section starts where the file ended before this byte. Its first record promises
             // 200 bytes and only one follows.
             plain.push_back(200);
             plain.push_back('a');
         }},
        {"SectionWithoutEnd",
         [](Bytes& plain) {
             // Set before the insertion, so that the old size is the place where the new section
             // begins.
             PutDword(plain, DirectoryRecord(plain, MSGFILE_CODE_OA) + 2,
                      static_cast<uint32_t>(plain.size()));
             // Records count from 0: two empty ones, then number 2 with the text "ok", and after
             // it neither a further record nor the end marker.
             plain.insert(plain.end(), {0, 0, 2, 'o', 'k'});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes plain = m_plain;
        c.apply(plain);
        WritePlain(plain);
        CVH_UT_Messages reader(Path(), MSGFILE_CODE_OA, 0, FALSE);
        // Opening checks banner, checksum and directory but not the sections, so these files count
        // as valid and the damage shows only in a lookup.
        ASSERT_EQ(reader.GetStatus(), MSGFILE_VALID);
        int length = 0;
        EXPECT_EQ(Text(reader, 0x3765, &length), "");
        EXPECT_EQ(length, -1);
        EXPECT_EQ(Text(reader, 0x8000), "first extra") << "the other section is still readable";
        CVH_UT_Messages cached(Path(), MSGFILE_CODE_OA, 100, FALSE);
        cached.PreLoad(0, 0x377E);
        // What was read whole before the file ran out stays in the cache, so "ok" is found
        // although the loading never met an end marker.
        EXPECT_EQ(Text(cached, 2), std::string(c.name) == "SectionWithoutEnd" ? "ok" : "");
    }
}

// Every byte of the header and the directory changed in turn, with a matching checksum: whatever
// the reader makes of it, it must neither crash nor read out of bounds (the sanitizer builds tell).
TEST_F(MessagesTest, SurvivesEveryHeaderAndDirectoryByteChanged) {
    // The range ends behind the first two checksum entries.
    size_t end = Dword(m_plain, MSGFILE_CHECKSUMS_PTR) + 2 * sizeof(MSGFILE_CHECKSUM);
    for (size_t at = MSGFILE_PLAIN_SIZE; at < end; ++at) {
        // At least one of the three differs from the byte that was there. The cast wraps 0xFF + 1
        // to 0.
        for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(m_plain[at] + 1)}) {
            Bytes plain = m_plain;
            plain[at] = value;
            WritePlain(plain);
            CVH_UT_Messages reader(Path(), MSGFILE_CODE_OA, 16, FALSE);
            CVH_UT_String out;
            // The results are not checked, as many of the changes leave a readable file. The four
            // calls take the reader through its own section, the extra section, the loading ahead
            // and the checksum table.
            reader.GetMessage(&out, 0x3765);
            reader.GetMessage(&out, 0x8002);
            reader.PreLoad(0x3700, 0x37FF);
            reader.GetChecksum("OA");
        }
    }
}

TEST_F(MessagesTest, CachedTextsOutliveTheFile) {
    // 0x377F entries are just enough for the numbers 0 to 0x377E loaded below.
    CVH_UT_Messages cached(Path(), MSGFILE_CODE_OA, 0x377F, FALSE);
    CVH_UT_Messages uncached(Path(), MSGFILE_CODE_OA, 0, FALSE);
    cached.PreLoad(0, 0x377E);
    CVH_UT_Messages extra(Path(), MSGFILE_CODE_OA, 10, FALSE);
    // The range may begin below the first extra number and end behind the last one; the texts
    // inside it are loaded all the same.
    extra.PreLoad(0x7FFF, 0x8005);
    CVH_UT_Messages spanning(Path(), MSGFILE_CODE_OA, 10, FALSE);
    spanning.PreLoad(0x3765, 0x8005);
    // Comes after all the loading, so whatever is still found below can only come from a cache.
    std::filesystem::remove(m_path);

    int length = 0;
    EXPECT_EQ(Text(cached, 0x3765, &length), "On-access name");
    EXPECT_EQ(length, 14);
    EXPECT_EQ(Text(cached, 0x3766), std::string(254, 'x'));
    EXPECT_EQ(Text(extra, 0x8002), "third extra");
    EXPECT_EQ(Text(spanning, 0x3765), "") << "a range over both sections is not loaded";
    EXPECT_EQ(Text(uncached, 0x3765, &length), "");
    EXPECT_EQ(length, -1);
}

TEST_F(MessagesTest, FirstLookupFillsTheCache) {
    CVH_UT_Messages reader(Path(), MSGFILE_CODE_OA, 10, FALSE);
    EXPECT_EQ(Text(reader, 0x3765), "On-access name");
    // No range was loaded ahead, so the second lookup can succeed only because the first one kept
    // its text.
    std::filesystem::remove(m_path);
    EXPECT_EQ(Text(reader, 0x3765), "On-access name");
}

TEST_F(MessagesTest, AFileReplacedWhileTheReaderLivesIsReadAsItIsNow) {
    CVH_UT_Messages reader(Path(), MSGFILE_CODE_OA, 0, FALSE);
    // Makes the reader use the old file once, so that anything it keeps about that file is out of
    // date when the new one arrives.
    ASSERT_EQ(Text(reader, 0x3765), "On-access name");

    // A new file whose sections lie elsewhere and whose key differs.
    TempDir other;
    std::string next = other.Path("messages.drv");
    ASSERT_TRUE(BuildDrv(other,
                         "3300 | common | a much longer common text that moves every later section\n"
                         "3765 | on-access | Replaced name\n",
                         next));
    std::filesystem::copy_file(next, m_path, std::filesystem::copy_options::overwrite_existing);
    // The same reader object finds the new text, so a lookup must not rely on section offsets or a
    // key taken from the earlier file.
    EXPECT_EQ(Text(reader, 0x3765), "Replaced name");

    // Replaced by a bad file: the lookups fail until a good file is back.
    Bytes stored = ReadBytes(m_path);
    // One byte less is enough to break the checksum.
    stored.resize(stored.size() - 1);
    WriteBytes(m_path, stored);
    EXPECT_EQ(Text(reader, 0x3765), "");
    // The status follows the latest lookup and not the state at construction, and it turns valid
    // again once a good file is back.
    EXPECT_EQ(reader.GetStatus(), MSGFILE_BAD_CHECKSUM);
    std::filesystem::copy_file(next, m_path, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(Text(reader, 0x3765), "Replaced name");
    EXPECT_EQ(reader.GetStatus(), MSGFILE_VALID);
}

// Version information built into our programs and libraries, read as version resources are read.
#include "testsupport/temp_dir.h"
#include "winrt/libloader.h"
#include "winrt/version.h"
#include "winrt/versionrecord.h"

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads version records from ELF files through the Windows version calls, and from bytes in memory
// through WinRtVersionBlockFromImage. Block asks for the size and fetches the data, and
// QueryString or VerQueryValue then looks values up in it; the pointers they get lead into the
// block, which must outlive them. The expected numbers and strings must match the records built
// into TestLib.so and the test program. The fixture near the end damages a copy of the library in
// memory, so the file itself never changes.
const std::string kTestLib = std::string(TALVEX_TEST_BIN_DIR) + "/TestLib.so";

// Widens char by char, which is right only for ASCII; other UTF-8 text would come out as one unit
// per byte.
std::u16string W(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A file that cannot be opened gives an empty vector, which the size check in SetUp catches.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Uses EXPECT because the ASSERT macros need a function that returns void. The handle starts at 1
// so that the check for 0 proves the call wrote it.
std::vector<uint8_t> Block(const std::u16string& file) {
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    EXPECT_GT(size, 0u) << GetLastError();
    EXPECT_EQ(handle, 0u);
    std::vector<uint8_t> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    return block;
}

std::u16string QueryString(const std::vector<uint8_t>& block, const std::u16string& query) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length))
        return u"<none>";
    auto* text = static_cast<const WCHAR*>(value);
    EXPECT_EQ(text[length - 1], 0); // the length counts the terminator
    return std::u16string(text, length - 1);
}

TEST(VersionTest, LibraryRecordAnswersFixedTranslationAndStrings) {
    std::vector<uint8_t> block = Block(W(kTestLib));
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    // Copied out, because the block is a plain byte buffer and need not be aligned for the
    // structure.
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    // Each half packs two 16-bit numbers: 0x00010002 is 1.2 and 0x00030004 is 3.4, together
    // 1.2.3.4.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00070008u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0u);
    EXPECT_EQ(fixed.dwFileType, VFT_DLL);

    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    WORD translation[2];
    std::memcpy(translation, value, sizeof translation);
    char table[16];
    // The translation is a language and a code page; 0x0409 and 0x04b0, printed as four hex digits
    // each, name the string table to search.
    std::snprintf(table, sizeof table, "%04x%04x", translation[0], translation[1]);
    EXPECT_STREQ(table, "040904b0");

    const std::u16string prefix = u"\\StringFileInfo\\" + W(table) + u"\\";
    EXPECT_EQ(QueryString(block, prefix + u"ProductVersion"), u"7.8");
    EXPECT_EQ(QueryString(block, prefix + u"FileVersion"), u"1.2.3.4");
    EXPECT_EQ(QueryString(block, prefix + u"FileDescription"), u"Loader test library");
    EXPECT_EQ(QueryString(block, prefix + u"ProductName"), u"Talvex Test");
    EXPECT_EQ(QueryString(block, prefix + u"InternalName"), u"winrt_testlib");
    EXPECT_EQ(QueryString(block, prefix + u"SpecialBuild"), u"Größe ✓");
    // Block, table and string names are all matched without regard to case.
    EXPECT_EQ(QueryString(block, u"\\stringfileinfo\\040904B0\\companyNAME"), u"Talvex");
    EXPECT_EQ(QueryString(block, prefix + u"LegalCopyright"), u"<none>");
    // A language the record does not hold must fail, not fall back to the one it has.
    EXPECT_EQ(QueryString(block, u"\\StringFileInfo\\04070000\\ProductVersion"), u"<none>");
    EXPECT_EQ(QueryString(block, u"\\StringFileInfo"), u"<none>");
}

TEST(VersionTest, NarrowCallsFindTheLibraryByItsWindowsName) {
    // The file on disk is TestLib.so, so the lookup has to accept the backslash, the different
    // case and the DLL extension.
    std::string windowsName = std::string(TALVEX_TEST_BIN_DIR) + "\\testlib.DLL";
    DWORD size = GetFileVersionInfoSizeA(windowsName.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(windowsName.c_str(), 0, size, block.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\SpecialBuild", &value, &length));
    EXPECT_STREQ(static_cast<const char*>(value), "Größe ✓");
    // The narrow length counts UTF-8 bytes: ö and ß take two each, ✓ three and the other four
    // characters one each, 11 in all, plus the terminator.
    EXPECT_EQ(length, std::strlen("Größe ✓") + 1);
}

TEST(VersionTest, ProgramCarriesItsOwnRecord) {
    WCHAR self[4096];
    // A null module means the running program.
    ASSERT_GT(GetModuleFileNameW(nullptr, self, 4096), 0u);
    std::vector<uint8_t> block = Block(self);
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00030000u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00010000u);
    EXPECT_EQ(fixed.dwFileType, VFT_APP);
    EXPECT_EQ(QueryString(block, u"\\StringFileInfo\\040904b0\\ProductVersion"), u"3.0.1");
}

TEST(VersionTest, FilesWithoutAGoodRecordFailClearly) {
    testsupport::TempDir dir;
    // The temporary stream is closed at the end of the statement, so the text is on disk before it
    // is read.
    std::ofstream(dir.Path() + "/text.so") << "plain text, not an ELF file";
    // Each stage has its own error: no file, a file that is not ELF, and a program that has no
    // version record.
    const struct {
        std::string file;
        DWORD error;
    } cases[] = {
        {dir.Path() + "/missing.so", ERROR_FILE_NOT_FOUND},
        {dir.Path() + "/text.so", ERROR_BAD_FORMAT},
        {std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_registry_writer", ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        DWORD handle = 1;
        EXPECT_EQ(GetFileVersionInfoSizeW(W(c.file).c_str(), &handle), 0u) << c.file;
        EXPECT_EQ(GetLastError(), c.error) << c.file;
    }
    DWORD size = GetFileVersionInfoSizeW(W(kTestLib).c_str(), nullptr);
    // One byte less than needed must make the call fail, not cut the block short.
    std::vector<uint8_t> small(size - 1);
    EXPECT_FALSE(GetFileVersionInfoW(W(kTestLib).c_str(), 0, size - 1, small.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// Corruptions of a real library image at the places the parser trusts least.
class MalformedImageTest : public ::testing::Test {
  protected:
    // Finds the version section by comparing each section's name, taken from the name table at
    // e_shstrndx, with TALVEX_VERSION_SECTION. It keeps the index, not a pointer, because the
    // tests replace image_ again and again.
    void SetUp() override {
        image_ = ReadFile(kTestLib);
        // A fatal failure in SetUp keeps the test body from running, so nothing below reads a
        // header that is not there.
        ASSERT_GT(image_.size(), sizeof(Elf64_Ehdr));
        std::memcpy(&header_, image_.data(), sizeof header_);
        for (uint16_t i = 0; i < header_.e_shnum; ++i) {
            Elf64_Shdr section;
            std::memcpy(&section, Section(i), sizeof section);
            Elf64_Shdr names;
            std::memcpy(&names, Section(header_.e_shstrndx), sizeof names);
            if (std::strcmp(reinterpret_cast<const char*>(image_.data() + names.sh_offset + section.sh_name),
                            TALVEX_VERSION_SECTION) == 0)
                versionIndex_ = i;
        }
        ASSERT_GE(versionIndex_, 0);
    }
    // Works from the saved header_, so it still finds the real table after a test has damaged the
    // header bytes in image_. The image must have its full length.
    uint8_t* Section(int index) { return image_.data() + header_.e_shoff + index * sizeof(Elf64_Shdr); }
    // Gives a copy; a change takes effect only once SetVersionSection writes it back.
    Elf64_Shdr VersionSection() {
        Elf64_Shdr section;
        std::memcpy(&section, Section(versionIndex_), sizeof section);
        return section;
    }
    void SetVersionSection(const Elf64_Shdr& section) {
        std::memcpy(Section(versionIndex_), &section, sizeof section);
    }
    // Follows the offset now in the image, so it moves if a test has changed sh_offset.
    uint8_t* Record() { return image_.data() + VersionSection().sh_offset; }
    DWORD Parse() {
        std::vector<uint8_t> block;
        return WinRtVersionBlockFromImage(image_.data(), image_.size(), &block);
    }

    std::vector<uint8_t> image_;
    Elf64_Ehdr header_;
    // -1 until the section is found, which SetUp checks at its end.
    int versionIndex_ = -1;
};

TEST_F(MalformedImageTest, EachCorruptionIsABadFormat) {
    // The undamaged image must parse first, or the failures below would prove nothing about the
    // damage.
    ASSERT_EQ(Parse(), static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<uint8_t> original = image_;
    // The patches go through memcpy because a field in the byte buffer may lie at an unaligned
    // address.
    auto patch16 = [](uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); };
    auto patch32 = [](uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); };
    auto patch64 = [](uint8_t* at, uint64_t v) { std::memcpy(at, &v, 8); };
    // Each case breaks one rule. The overflow cases pick values that wrap: an offset of ~0 - 8
    // plus the size of the table comes to a small number, which a plain end check would accept.
    const struct {
        const char* what;
        std::function<void()> corrupt;
    } cases[] = {
        {"truncated", [&] { image_.resize(100); }},
        {"32-bit class", [&] { image_[EI_CLASS] = ELFCLASS32; }},
        {"section table past the end",
         [&] { patch64(&image_[offsetof(Elf64_Ehdr, e_shoff)], image_.size() - 10); }},
        {"section table offset overflows",
         [&] { patch64(&image_[offsetof(Elf64_Ehdr, e_shoff)], ~0ull - 8); }},
        {"section entry size", [&] { patch16(&image_[offsetof(Elf64_Ehdr, e_shentsize)], 40); }},
        {"section count", [&] { patch16(&image_[offsetof(Elf64_Ehdr, e_shnum)], 0xFFF0); }},
        {"name table index", [&] { patch16(&image_[offsetof(Elf64_Ehdr, e_shstrndx)], header_.e_shnum); }},
        {"section past the end",
         [&] {
             Elf64_Shdr s = VersionSection();
             // Only two bytes are left after this offset, while the size stays as it was, so the
             // section runs past the image.
             s.sh_offset = image_.size() - 2;
             SetVersionSection(s);
         }},
        {"section size overflows",
         [&] {
             Elf64_Shdr s = VersionSection();
             // Offset plus this size wraps round to offset - 1, which lies inside the image, so
             // the sum alone would not show the error.
             s.sh_size = ~0ull;
             SetVersionSection(s);
         }},
        {"record magic", [&] { Record()[0] = 'X'; }},
        {"record format", [&] { patch16(Record() + offsetof(TalvexVersionRecordHeader, format), 9); }},
        {"record size beyond the section",
         [&] { patch32(Record() + offsetof(TalvexVersionRecordHeader, totalSize), 0x7FFFFFFF); }},
        {"header size beyond the record",
         [&] { patch16(Record() + offsetof(TalvexVersionRecordHeader, headerSize), 0xFFFF); }},
        {"more strings than the record holds",
         [&] { patch16(Record() + offsetof(TalvexVersionRecordHeader, stringCount), 500); }},
        {"string longer than the record",
         [&] { patch16(Record() + sizeof(TalvexVersionRecordHeader) + 2, 0xFFFF); }},
    };
    for (const auto& c : cases) {
        // Restored before each case, so damage does not add up and the truncated image gets its
        // full length back.
        image_ = original;
        c.corrupt();
        EXPECT_EQ(Parse(), static_cast<DWORD>(ERROR_BAD_FORMAT)) << c.what;
    }
}

TEST_F(MalformedImageTest, RandomDamageNeverBreaksTheReader) {
    const std::vector<uint8_t> original = image_;
    // A fixed seed gives the same damage in every run, so a failing round can be repeated.
    std::mt19937 random(12345);
    // Aim at the ELF header, the section table and the record, where the offsets live.
    const uint64_t regions[] = {0, header_.e_shoff, VersionSection().sh_offset};
    const uint64_t spans[] = {sizeof(Elf64_Ehdr), header_.e_shnum * sizeof(Elf64_Shdr),
                              VersionSection().sh_size};
    for (int round = 0; round < 2000; ++round) {
        image_ = original;
        for (int flips = 0; flips < 4; ++flips) {
            int r = static_cast<int>(random() % 3);
            // The new byte may equal the old one, so a round can change fewer than four bytes, or
            // none.
            image_[regions[r] + random() % spans[r]] = static_cast<uint8_t>(random());
        }
        std::vector<uint8_t> block;
        DWORD error = WinRtVersionBlockFromImage(image_.data(), image_.size(), &block);
        // Some damage leaves a readable record. The block must then stand up to a lookup; whether
        // the string is found does not matter.
        if (error == ERROR_SUCCESS) {
            LPVOID value;
            UINT length;
            VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductVersion", &value, &length);
        } else {
            // Damage to a section name or the section count can hide the record, so a missing
            // resource is as good an answer as a bad format.
            EXPECT_TRUE(error == ERROR_BAD_FORMAT || error == ERROR_RESOURCE_TYPE_NOT_FOUND) << error;
        }
    }
}

} // namespace

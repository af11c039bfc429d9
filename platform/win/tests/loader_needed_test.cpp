// The dynamic table's names of a shared object: read from a built library, and refused, never read
// past, when the image is cut or its table points outside.
#include "loader_needed.h"

#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using winrt::loader::DynamicNames;
using winrt::loader::ReadDynamicNames;
using winrt::loader::ReadDynamicNamesOfFile;
using winrt::version::MemorySource;

constexpr char kStrings[] = "\0libdep.so\0libself.so\0";
constexpr uint64_t kDepAt = 1, kSelfAt = 11;

// A small image: one loaded segment over the whole file, the dynamic table after the program
// headers, the string table after it.
std::vector<uint8_t> Image(uint64_t strsz = sizeof kStrings, uint64_t neededAt = kDepAt) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_type = ET_DYN;
    header.e_phoff = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;
    const uint64_t dynamicAt = sizeof header + 2 * sizeof(Elf64_Phdr);
    const Elf64_Dyn dynamic[] = {{DT_NEEDED, {neededAt}},
                                 {DT_SONAME, {kSelfAt}},
                                 {DT_STRTAB, {dynamicAt + 5 * sizeof(Elf64_Dyn)}},
                                 {DT_STRSZ, {strsz}},
                                 {DT_NULL, {0}}};
    const uint64_t total = dynamicAt + sizeof dynamic + sizeof kStrings;
    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_filesz = load.p_memsz = total;
    Elf64_Phdr dyn{};
    dyn.p_type = PT_DYNAMIC;
    dyn.p_offset = dyn.p_vaddr = dynamicAt;
    dyn.p_filesz = sizeof dynamic;
    std::vector<uint8_t> image(total);
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + sizeof header, &load, sizeof load);
    std::memcpy(image.data() + sizeof header + sizeof load, &dyn, sizeof dyn);
    std::memcpy(image.data() + dynamicAt, dynamic, sizeof dynamic);
    std::memcpy(image.data() + dynamicAt + sizeof dynamic, kStrings, sizeof kStrings);
    return image;
}

bool Read(const std::vector<uint8_t>& image, DynamicNames* names) {
    return ReadDynamicNames(MemorySource(image.data(), image.size()), names);
}

TEST(LoaderNeededTest, ReadsTheNamesOfABuiltLibraryAndOfAnImage) {
    DynamicNames names;
    ASSERT_TRUE(ReadDynamicNamesOfFile(std::string(TALVEX_TEST_BIN_DIR) + "/altpath/libaltmid.so", &names));
    EXPECT_EQ(names.soname, "libaltmid.so");
    EXPECT_NE(std::find(names.needed.begin(), names.needed.end(), "libaltdep.so"), names.needed.end());

    ASSERT_TRUE(Read(Image(), &names));
    EXPECT_EQ(names.soname, "libself.so");
    EXPECT_EQ(names.needed, std::vector<std::string>{"libdep.so"});
}

TEST(LoaderNeededTest, RefusesWhatLiesOutsideTheImageOrItsTable) {
    DynamicNames names;
    const std::vector<uint8_t> whole = Image();
    // Every cut short of the end loses a header, an entry or a string.
    for (size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(Read(std::vector<uint8_t>(whole.begin(), whole.begin() + size), &names)) << size;
    EXPECT_FALSE(Read(Image(5), &names)) << "a name running past the table's end";
    EXPECT_FALSE(Read(Image(sizeof kStrings, 1000), &names)) << "an index beyond the table";
    EXPECT_FALSE(ReadDynamicNamesOfFile("/nonexistent/lib.so", &names));
}

} // namespace

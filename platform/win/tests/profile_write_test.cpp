// Ini values written: keys set, replaced and removed in place, sections removed, numbers read the
// decimal way, long values read back whole, bare file names in the Windows directory.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "winrt/profile.h"

namespace {

// Edits ini files through WritePrivateProfileStringW and compares the whole file text after each
// change, then reads values back through the profile calls. Root gives a test its own directory
// and exports it as the instance root. FileText reads in binary so that line ends show exactly as
// stored.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Declared first in each test, so it is destroyed last and cleans up even when an ASSERT returns
// early.
struct Root {
    std::string dir;
    Root() {
        char pattern[] = "/tmp/profile_write_test.XXXXXX";
        dir = ::mkdtemp(pattern);
        ::setenv("TALVEX_WINROOT", dir.c_str(), 1);
    }
    ~Root() { std::filesystem::remove_all(dir); }
};

TEST(ProfileWriteTest, KeysAreSetReplacedAndRemovedInPlaceAndSectionsGoWhole) {
    Root root;
    std::string file = root.dir + "/rules.ini";
    std::ofstream(file)
        << "; kept\n[Events]\nEventCount=3\n[Event0]\nDisplayName=A\nPriority=1\n[Event2]\nX=1";
    // The steps build on each other, each expecting the full text left by all before it. A
    // replaced key takes the caller's spelling while the section header keeps its own. A new key
    // goes to the end of its section and a new section to the end of the file. A null value
    // removes the key, a null key the whole section.
    struct Step {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        std::string expected;
    } steps[] = {
        {u"events", u"EVENTCOUNT", u"2",
         "; kept\n[Events]\nEVENTCOUNT=2\n[Event0]\nDisplayName=A\nPriority=1\n[Event2]\nX=1\n"},
        {u"Event0", u"Enabled", u"1",
         "; kept\n[Events]\nEVENTCOUNT=2\n[Event0]\nDisplayName=A\nPriority=1\nEnabled=1\n[Event2]\nX=1\n"},
        {u"Event0", u"Priority", nullptr,
         "; kept\n[Events]\nEVENTCOUNT=2\n[Event0]\nDisplayName=A\nEnabled=1\n[Event2]\nX=1\n"},
        {u"Event2", nullptr, nullptr, "; kept\n[Events]\nEVENTCOUNT=2\n[Event0]\nDisplayName=A\nEnabled=1\n"},
        {u"Event1", u"DisplayName", u" B",
         "; kept\n[Events]\nEVENTCOUNT=2\n[Event0]\nDisplayName=A\nEnabled=1\n[Event1]\nDisplayName= B\n"},
    };
    std::u16string wide(file.begin(), file.end());
    for (const Step& s : steps) {
        ASSERT_TRUE(WritePrivateProfileStringW(s.section, s.key, s.value, wide.c_str()));
        EXPECT_EQ(FileText(file), s.expected);
    }
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    EXPECT_EQ(GetPrivateProfileIntW(u"Events", u"EventCount", 9, wide.c_str()), 2u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Events", u"Missing", 9, wide.c_str()), 9u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Event0", u"DisplayName", 9, wide.c_str()), 0u) << "no digit: 0";
    // Leading blanks are skipped, the sign is taken and reading stops at the x. The result type is
    // unsigned, hence the cast back to int.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Event0", u"Priority", u"  -12x", wide.c_str()));
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(u"Event0", u"Priority", 0, wide.c_str())), -12);

    // A list far beyond the old 4095-character reads comes back whole.
    std::u16string list;
    // Each item has 52 characters, so the list comes to 36400; the changing digit makes items
    // differ from their neighbours.
    for (int i = 0; i < 700; ++i)
        list +=
            u"Plug,lib.so,Name,Text,V,P,I,C,U,N,D,R,V,<BN>" + std::u16string(1, u'0' + i % 10) + u"<EN>,1|";
    ASSERT_TRUE(WritePrivateProfileStringW(u"Event0", u"TriggerList", list.c_str(), wide.c_str()));
    // One more than the text and its NUL need, so a complete read stays below the size minus one
    // that a cut value returns.
    std::u16string back(list.size() + 2, u'\0');
    DWORD n = GetPrivateProfileStringW(u"Event0", u"TriggerList", u"", back.data(),
                                       static_cast<DWORD>(back.size()), wide.c_str());
    EXPECT_EQ(back.substr(0, n), list);
}

TEST(ProfileWriteTest, ABareFileNameIsTheFileInTheWindowsDirectory) {
    Root root;
    // Root made only the top directory, so this write has to create the windows directory and the
    // file.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Products", u"ProductsIndex", u"Talvex", u"Outbreak.ini"));
    EXPECT_EQ(FileText(root.dir + "/windows/Outbreak.ini"), "[Products]\nProductsIndex=Talvex\n");
    WCHAR value[64] = {};
    // The file name is also matched without regard to case: this must find Outbreak.ini.
    DWORD n = GetPrivateProfileStringW(u"PRODUCTS", u"productsindex", u"", value, 64, u"OUTBREAK.INI");
    EXPECT_EQ(std::u16string(value, n), u"Talvex");
}

} // namespace

// The path and name helpers of the alerting programs, as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include "alerting/common/include/alvpaths.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wide_text.h"

namespace {

using testsupport::Ascii;
using testsupport::Wide;
using testsupport::WidePtr;

// Runs the path helpers over tables of inputs and expected results, mostly one table per function.
// The texts are converted to wide strings for the call, and results are compared as ASCII or
// UTF-16. The checks are EXPECT macros, so a wrong row does not stop the rows after it. Only the
// directory test touches the file system, through a temporary directory.
TEST(PathsTest, AppendPathPartKeepsOneBackslash) {
    struct Case {
        const char *path, *part;
        size_t size;
        bool ok;
        const char* result;
    } cases[] = {
        {"C:\\dir\\", "\\file", 260, true, "C:\\dir\\file"},
        {"C:\\dir", "file", 260, true, "C:\\dir\\file"},
        {"C:\\dir\\", "file", 260, true, "C:\\dir\\file"},
        {"C:\\dir", "\\file", 260, true, "C:\\dir\\file"},
        {"abc", "de", 8, true, "abc\\de"}, // 3 + 2 + 2 = 7 < 8
        {"abc", "def", 8, false, "abc"},   // 3 + 3 + 2 reaches 8: unchanged
        {"", "x", 260, false, ""},
    };
    for (const Case& c : cases) {
        // The buffer is zeroed because the copy below brings no terminator. It has 260 characters
        // in each case, and only the size passed to the function varies, so the limit is tested
        // without a small array.
        WCHAR buffer[260] = {};
        std::u16string path = Wide(c.path);
        std::copy(path.begin(), path.end(), buffer);
        EXPECT_EQ(AppendPathPart(buffer, c.size, WidePtr(Wide(c.part))), c.ok) << c.path << " + " << c.part;
        // Also checked after a refusal, where the buffer must still hold the original path.
        EXPECT_EQ(Ascii(buffer), c.result);
    }
}

TEST(PathsTest, DriveLettersWildcardsAndSplits) {
    EXPECT_TRUE(HasDriveLetter(WidePtr(u"c:")));
    EXPECT_TRUE(HasDriveLetter(WidePtr(u"C:\\x")));
    EXPECT_FALSE(HasDriveLetter(WidePtr(u"C:x")));
    EXPECT_FALSE(HasDriveLetter(WidePtr(u"1:\\")));
    // A named string, so that both WidePtr calls refer to the same characters and the returned
    // pointer can be compared with an offset.
    std::u16string wild = u"a?b*c?";
    EXPECT_EQ(FirstWildcard(WidePtr(wild)), WidePtr(wild) + 3); // "*" first, though "?" comes earlier
    std::u16string question = u"ab?c";
    EXPECT_EQ(FirstWildcard(WidePtr(question)), WidePtr(question) + 2);
    EXPECT_EQ(FirstWildcard(WidePtr(u"plain")), nullptr);

    struct Split {
        const char16_t *path, *directory, *file;
    } splits[] = {
        {u"C:\\dir\\sub\\file.txt", u"C:\\dir\\sub", u"file.txt"},
        {u"C:\\file.txt", u"C:", u"file.txt"},
        {u"\\\\file", u"\\\\", u"file"},
        {u"file.txt", u"", u"file.txt"},
        {u"C:file", u"C:", u"file"},
        {u"\\\\srv\\share\\f", u"\\\\srv\\share", u"f"},
    };
    // The rows cover both special forms of the directory: the root of a drive loses its backslash,
    // and a lone "\\" keeps both.
    for (const Split& s : splits) {
        std::u16string directory, file;
        SplitPath(WidePtr(s.path), directory, file);
        EXPECT_EQ(directory, s.directory);
        EXPECT_EQ(file, s.file);
    }

    // Room for seven characters and the terminator: "SRV2" needs 5 and fits, "LONGSERVER" needs 11
    // and is refused.
    WCHAR server[8];
    EXPECT_TRUE(ServerOfUncPath(WidePtr(u"\\\\SRV2\\share"), 8, server));
    EXPECT_EQ(Ascii(server), "SRV2");
    // A server without a share is accepted, because the end of the text ends the name just as a
    // backslash does.
    EXPECT_TRUE(ServerOfUncPath(WidePtr(u"\\\\SRV2"), 8, server));
    EXPECT_FALSE(ServerOfUncPath(WidePtr(u"\\\\LONGSERVER\\x"), 8, server));
    EXPECT_FALSE(ServerOfUncPath(WidePtr(u"C:\\x"), 8, server));
}

TEST(PathsTest, DirectoryNames) {
    testsupport::TempDir dir;
    std::u16string existing = Wide(dir.Path());
    std::u16string missing = Wide(dir.Path() + "/none");
    EXPECT_TRUE(IsDirectoryName(WidePtr(existing)));
    // The attributes cannot be read and the path is not a bare drive, so both ways to TRUE are
    // closed.
    EXPECT_FALSE(IsDirectoryName(WidePtr(missing)));
    // These hold whether or not the machine has such a drive: the attributes decide if they can be
    // read, and otherwise the form of the name does.
    for (const char16_t* drive : {u"c:", u"Z:\\"})
        EXPECT_TRUE(IsDirectoryName(WidePtr(drive)));
    EXPECT_FALSE(IsDirectoryName(WidePtr(u"c:\\x")));
}

TEST(PathsTest, ValidatePathName) {
    // Several names appear twice with different flags, so that the flag alone accounts for the
    // change of result. 0xF sets all four flags (1 + 2 + 4 + 8); the rows that use it show what no
    // flag can permit: a bar, a control character and an empty name.
    struct Case {
        const char16_t* name;
        DWORD flags;
        bool valid;
    } cases[] = {
        {u"C:\\a\\\\b", 0, false},
        {u"C:\\a\\b", 0, true},
        {u"C:\\a:b", 0, false},
        {u"\\\\srv\\share", 0, true},
        {u"\\\\srv\\\\share", 0, false},
        {u"a b", 0, false},
        {u"a b", VPN_ALLOW_BLANKS, true},
        {u"<default>", VPN_ALLOW_BRACKETED, true},
        {u"<default>", 0, false},
        {u"dir\\file", 0, false},
        {u"dir\\file", VPN_ALLOW_PATH, true},
        {u"dir\\*.txt", VPN_ALLOW_PATH | VPN_ALLOW_WILDCARDS, true},
        {u"d*r\\x.txt", VPN_ALLOW_PATH | VPN_ALLOW_WILDCARDS, false},
        {u"*.txt", 0, false},
        {u"a|b", 0xF, false},
        {u"a\x01", 0xF, false},
        {u"", 0xF, false},
        {u"name.txt", 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidatePathName(WidePtr(c.name), c.flags), c.valid)
            << Ascii(WidePtr(c.name)) << " flags " << c.flags;
    EXPECT_FALSE(ValidatePathName(nullptr, 0xF));
}

TEST(PathsTest, MatchPatternList) {
    // In "*.txt" against "a.b.txt" the pattern has one dot left, so the star runs to the last dot
    // of the name and "txt" meets "txt". In "*.*" against "readme" the star uses up the name, and
    // the rest ".*" is accepted as only wildcards and dots. The last row matches through the empty
    // pattern between the two semicolons.
    struct Case {
        const char16_t *patterns, *name;
        bool match;
    } cases[] = {
        {u"*.txt", u"readme.txt", true},
        {u"*.TXT", u"ReadMe.txt", true},
        {u"*.txt;*.log", u"x.log", true},
        {u"*.txt;*.log", u"x.doc", false}, // the dots of one pattern, not of the whole list
        {u"*.txt", u"readme", false},
        {u"abc", u"a", false}, // a used-up name matches only a used-up pattern
        {u"*.*", u"readme", true},
        {u"*", u"any.thing.at.all", true},
        {u"*.txt", u"a.b.txt", true},
        {u"a?c", u"abc", true},
        {u"a?c", u"a.c", false},
        {u"ab?", u"ab", true}, // "?" also matches the end of the name
        {u"", u"", true},
        {u"", u"x", false},
        {u"x.doc;;y", u"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchPatternList(WidePtr(c.patterns), WidePtr(c.name)), c.match)
            << Ascii(WidePtr(c.patterns)) << " ~ " << Ascii(WidePtr(c.name));
}

} // namespace

// Global atoms: one table per root shared by its processes, case-insensitive names, references
// counted, integer atoms, and names cut to the caller's buffer.
#include "testsupport/temp_dir.h"
#include "winrt/atoms.h"
#include "winrt/kernel.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks the global atom calls against a temporary root that the fixture sets before each test.
// Name reads an atom's name back and gives an empty string when there is none, which the tests use
// to see whether an atom still exists. The cases cover sharing between processes, separate tables
// for separate roots, and the limits on names, integer atoms and buffers.
std::u16string Name(ATOM atom, int size = 256) {
    char16_t buffer[300] = {};
    UINT n = GlobalGetAtomNameW(atom, reinterpret_cast<LPWSTR>(buffer), size);
    return std::u16string(buffer, n);
}

LPCWSTR W(const char16_t* text) {
    return reinterpret_cast<LPCWSTR>(text);
}

class AtomsTest : public ::testing::Test {
  protected:
    void SetUp() override { WinRtSetRoot(root_.Path().c_str()); }
    testsupport::TempDir root_;
};

TEST_F(AtomsTest, AnAtomAddedByAnotherProcessOfTheRootIsSeenAndDeleted) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    if (child == 0) {
        ATOM atom = GlobalAddAtomW(W(u"Srv2"));
        ssize_t n = write(pipeEnds[1], &atom, sizeof atom);
        // _exit ends the child without running the exit handlers it inherited from the test
        // process.
        _exit(n == sizeof atom ? 0 : 1);
    }
    ATOM atom = 0;
    // The read blocks until the child has added the atom, so the checks below cannot run too
    // early.
    ASSERT_EQ(read(pipeEnds[0], &atom, sizeof atom), static_cast<ssize_t>(sizeof atom));
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    ASSERT_GE(atom, 0xC000);
    EXPECT_EQ(Name(atom), u"Srv2");
    EXPECT_EQ(GlobalFindAtomW(W(u"SRV2")), atom) << "names match without regard to case";
    // Finding adds no reference, but this add does: one is from the child, one from here.
    EXPECT_EQ(GlobalAddAtomW(W(u"srv2")), atom);

    // Two references now: the first delete keeps it, the second removes it.
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(Name(atom), u"Srv2");
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(GlobalGetAtomNameW(atom, nullptr, 0), 0u);
    // Cleared so that the error checked below must come from this lookup.
    SetLastError(0);
    EXPECT_EQ(Name(atom), u"");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A failed delete returns the atom itself, a successful one 0.
    EXPECT_EQ(GlobalDeleteAtom(atom), atom);
    EXPECT_EQ(GlobalFindAtomW(W(u"Srv2")), 0);
}

TEST_F(AtomsTest, EachRootHasItsOwnTable) {
    ATOM atom = GlobalAddAtomW(W(u"WS1"));
    ASSERT_NE(atom, 0);
    testsupport::TempDir other;
    WinRtSetRoot(other.Path().c_str());
    EXPECT_EQ(GlobalFindAtomW(W(u"WS1")), 0);
    EXPECT_EQ(Name(atom), u"");
    // Going back shows that the first table outlived the switch.
    WinRtSetRoot(root_.Path().c_str());
    EXPECT_EQ(Name(atom), u"WS1");
}

TEST_F(AtomsTest, NamesIntegerAtomsAndBadArguments) {
    struct Case {
        std::u16string name;
        ATOM expected; // 0: refused; 1: any string atom
    };
    // 0xBFFF (49151) is the highest integer atom and string atoms start at 0xC000, so "#49152" is
    // refused. "#" and "#12a" are not numbers and become ordinary names.
    const Case cases[] = {
        {u"#123", 123},
        {u"#49151", 0xBFFF},
        {u"#49152", 0},
        {u"", 0},
        {u"#", 1},
        {u"#12a", 1},
        {std::u16string(255, u'x'), 1},
        {std::u16string(256, u'x'), 0},
    };
    for (const Case& c : cases) {
        ATOM atom = GlobalAddAtomW(W(c.name.c_str()));
        if (c.expected == 1) {
            EXPECT_GE(atom, 0xC000) << c.name.size();
            EXPECT_EQ(Name(atom), c.name);
        } else {
            EXPECT_EQ(atom, c.expected) << c.name.size();
        }
    }
    EXPECT_EQ(Name(123), u"#123");
    EXPECT_EQ(GlobalDeleteAtom(123), 0);
    EXPECT_EQ(GlobalAddAtomW(nullptr), 0);

    ATOM atom = GlobalAddAtomW(W(u"Ärger-Server"));
    EXPECT_EQ(Name(atom, 4), u"Ärg") << "cut to the buffer less the terminator";
    char narrow[64] = {};
    // In UTF-8 the Ä takes two bytes, so the 12 characters come back as 13 bytes.
    EXPECT_EQ(GlobalGetAtomNameA(atom, narrow, sizeof narrow), std::string("Ärger-Server").size());
    EXPECT_STREQ(narrow, "Ärger-Server");
    EXPECT_EQ(GlobalAddAtomA("ärger-server"), atom);
}

} // namespace

// Which processes the hook serves and whether the on-access scanner is expected at server start.
#include <gtest/gtest.h>
#include "scantasks/emhook/CVH_EM_ProcessFilter.h"
#include "notesrt/osenv.h"
#include "tests/fixtures/nsf_fixture.h"

namespace {

// Both kinds of slash end a directory on any platform. Only the last extension goes, so
// prog.tar.gz keeps .tar, and the dot in dir.d is not taken for an extension.
TEST(ProgramName, IsTheFileNameWithoutDirectoryAndLastExtensionInUpperCase) {
    EXPECT_EQ(EMProgramName("/opt/talvex/bin/nserver"), "NSERVER");
    EXPECT_EQ(EMProgramName("C:\\Notes\\NSERVER.EXE"), "NSERVER");
    EXPECT_EQ(EMProgramName("nFixup.exe"), "NFIXUP");
    EXPECT_EQ(EMProgramName("dir.d/prog.tar.gz"), "PROG.TAR");
    EXPECT_EQ(EMProgramName("emhook_scannerdouble"), "EMHOOK_SCANNERDOUBLE");
}

TEST(ListContains, ComparesEntriesSeparatedByBlanksOrCommasWithoutRegardToCase) {
    EXPECT_TRUE(ListContains("ncompact, nfixup", "NFIXUP"));
    EXPECT_TRUE(ListContains("ncompact,nfixup", "NCOMPACT"));
    // Entries are compared whole: NFIX is merely the beginning of nfixup and does not match.
    EXPECT_FALSE(ListContains("ncompact, nfixup", "NFIX"));
    EXPECT_FALSE(ListContains("", "NSERVER"));
}

class ProcessFilterTest : public nsftest::NsfTest {};

TEST_F(ProcessFilterTest, TheSuitesTasksAndTheRouterAreNeverServedTheServerAlways) {
    // The list mixes a comma and a blank as separators and names nserver on purpose: NSERVER.EXE
    // must still be served.
    OSSetEnvironmentVariable("TALVEX_APPLNS_EXCLUDE", "ncompact, nfixup nserver");
    struct Case {
        const char* path;
        BOOL excluded;
    };
    const Case cases[] = {
        {"NSERVER.EXE", FALSE},  {"nrouter.exe", TRUE},   {"/bin/nTalvexOAScan", TRUE},
        {"ntalvexconfig", TRUE}, {"nTalvexReport", TRUE}, {"nlnotes", TRUE},
        {"NTalvexLDI", TRUE},    {"NCOMPACT.EXE", TRUE},  {"nFixup.exe", TRUE},
        {"nadminp.exe", FALSE},  {"emhook_test", FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsExcludedProcess(EMProgramName(c.path)), c.excluded) << c.path;
    // With the variable cleared, NCOMPACT is served again in the same process, so the list must
    // not be cached from an earlier call. Clearing it also keeps the setting from reaching later
    // tests.
    OSSetEnvironmentVariable("TALVEX_APPLNS_EXCLUDE", nullptr);
    EXPECT_FALSE(IsExcludedProcess("NCOMPACT"));
}

TEST(OnAccessExpected, NeedsTheManagerWithTheScannerOrItsArgumentAll) {
    struct Case {
        const char* tasks;
        BOOL expected;
    };
    // Neither the manager nor the scanner is enough alone. The manager's argument must be the
    // whole word all, in either case, and come directly after its name: allx and odscan all both
    // fail. The leading n of a program name may be present or absent.
    const Case cases[] = {
        {"Router,talvexconfig,talvexoascan", TRUE},
        {"Router, TalvexConfig all", TRUE},
        {"Router,nTalvexConfig ALL,Replica", TRUE},
        {"Router,talvexconfig", FALSE},
        {"Router,talvexoascan", FALSE},
        {"Router,talvexconfig allx", FALSE},
        {"Router,talvexconfig odscan all", FALSE},
        {"", FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOnAccessExpected(c.tasks), c.expected) << c.tasks;
}

} // namespace

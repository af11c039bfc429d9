// The outbreak link the scanner tasks give their workers: made and handed over at start, bound when
// the transport is installed, taken back and freed at the stop; unbound without the transport.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "scantasks/common/worker/CVH_UT_WorkerOutbreakLink.h"
#include "testsupport/temp_instance.h"

namespace {

TEST(WorkerOutbreakLink, TheWorkersHaveTheLinkFromItsBindingToItsRelease) {
    // The Windows root is taken once per process: this program's own temporary one.
    char pattern[] = "/tmp/workeroutbreaklink_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    ::setenv("TALVEX_WINROOT", pattern, 1);
    for (const bool bInstalled : {false, true}) {
        SCOPED_TRACE(bInstalled ? "transport installed" : "no transport");
        if (bInstalled)
            testsupport::WriteOutbreakIni(pattern);
        SCANWORKER_CONTEXT context;
        CVH_UT_WorkerOutbreakLink link;
        EXPECT_EQ(context.pOutbreakLink.load(), nullptr);
        link.Bind(&context);
        ASSERT_NE(link.Get(), nullptr) << "made also without the transport";
        EXPECT_EQ(context.pOutbreakLink.load(), link.Get());
        EXPECT_EQ(link.Get()->m_bInitialised, bInstalled ? 1u : 0u);
        link.Release(&context);
        EXPECT_EQ(context.pOutbreakLink.load(), nullptr);
        EXPECT_EQ(link.Get(), nullptr);
    }
    std::filesystem::remove_all(pattern);
}

} // namespace

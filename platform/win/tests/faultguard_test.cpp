// The fault guard: each of the four faults inside a guarded call fails the call with a dump, the
// thread goes on, nested guards catch innermost, and a call without a fault runs to its end.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include "testsupport/temp_dir.h"
#include "winrt/faultguard.h"
#include "winrt/kernel.h"

namespace {

class FaultGuardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir root("faultguard");
        ::setenv("TALVEX_WINROOT", root.Path().c_str(), 1);
    }
};

TEST_F(FaultGuardTest, EachProcessorFaultFailsTheCallWithADump) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        WinRtFault fault;
        bool returned = WinRtGuardedCall([sig] { std::raise(sig); }, &fault);
        EXPECT_FALSE(returned) << sig;
        EXPECT_EQ(fault.signal, sig);
        std::ifstream dump(fault.dumpPath);
        std::string text{std::istreambuf_iterator<char>(dump), {}};
        EXPECT_EQ(text.rfind("TALVEX FAULT DUMP 1\n", 0), 0u) << fault.dumpPath;
        EXPECT_NE(text.find("Signal: " + std::string(1, "0123456789ABCDEF"[sig])), std::string::npos) << text;
    }
}

TEST_F(FaultGuardTest, ARealNullWriteIsCaughtOnAnyThreadAndNestedGuardsCatchInnermost) {
    std::thread worker([] {
        // An address in the unmapped first page: the processor's fault, not the sanitizer's report.
        volatile int* nowhere = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
        bool outerReturned = WinRtGuardedCall([&] {
            bool innerReturned = WinRtGuardedCall([&] { *nowhere = 1; });
            EXPECT_FALSE(innerReturned);
        });
        EXPECT_TRUE(outerReturned) << "the inner guard caught it";
    });
    worker.join();
    int done = 0;
    EXPECT_TRUE(WinRtGuardedCall([&] { done = 42; }));
    EXPECT_EQ(done, 42);
}

} // namespace

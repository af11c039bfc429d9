// Named mutexes on a temporary instance: the object names, the wait limit across processes, and
// mutexes whose owner ended without releasing them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include "tests/fixtures/holding_thread.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_Status.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

std::u16string Wide(const CVH_String& str) {
    return std::u16string(str.GetWide(), str.GetLength());
}

// Each char is widened on its own, which is correct for ASCII only.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Lock and Unlock report failure by throwing a DWORD, which this turns into a value to compare.
// NOERROR means that nothing was thrown; the returned STATUS is ignored. An exception of another
// type passes through and fails the test.
DWORD ThrownBy(CVH_UT_Mutex& mutex, STATUS (CVH_UT_Mutex::*operation)()) {
    try {
        (mutex.*operation)();
    } catch (DWORD dwStatus) {
        return dwStatus;
    }
    return NOERROR;
}

class MutexTest : public ::testing::Test {
  protected:
    // m_Instance is declared last but is already constructed when this body runs, so its data
    // directory can be used for the root of the named objects. The root has to be set before a
    // test creates a mutex.
    MutexTest() { WinRtSetRoot(WinRoot().c_str()); }
    std::string WinRoot() const { return m_Instance.dataDir() + "/.win"; }

    // Whether the raw object of that full name is free at this moment.
    static bool IsFree(const std::u16string& fullName) {
        HANDLE hMutex = CreateMutexW(nullptr, FALSE, fullName.c_str());
        EXPECT_NE(hMutex, nullptr);
        // The probe tries to take the mutex without waiting. WAIT_ABANDONED also grants ownership,
        // so it counts as free and has to be released too. A thread that already owns the mutex
        // would get it again, so the answer is only meaningful from another thread.
        DWORD dwResult = WaitForSingleObject(hMutex, 0);
        bool bFree = dwResult == WAIT_OBJECT_0 || dwResult == WAIT_ABANDONED;
        if (bFree)
            ReleaseMutex(hMutex);
        CloseHandle(hMutex);
        return bFree;
    }

    testsupport::TempInstance m_Instance{testsupport::IniLines{{"ServerName", "CN=Mail One/O=Org"}}};
};

TEST_F(MutexTest, ServerPartIsTheCommonNameInCapitals) {
    struct Case {
        const char* idName;
        const char* serverPart;
    };
    // The cases show that a name without CN= is used up to its first slash, that spaces and
    // backslashes become underscores, and that only the first equals sign ends the label, so
    // CN=a=b gives A=B.
    const Case cases[] = {
        {"CN=Mail One/O=Org", "MAIL_ONE"},        {"Mail One/Org", "MAIL_ONE"}, {"flat name", "FLAT_NAME"},
        {"CN=Srv\\Two/OU=Unit/O=Org", "SRV_TWO"}, {"CN=a=b/O=Org", "A=B"},      {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idName);
        EXPECT_EQ(Wide(CVH_UT_Mutex::ServerPart(CVH_UT_String(c.idName))), Wide(std::string(c.serverPart)));
    }
}

TEST_F(MutexTest, NamesJoinPrefixLogicalNameAndServerWithinOneHundred) {
    CVH_UT_String strName;
    CVH_UT_Mutex::BuildName(CVH_UT_String("SL"), &strName);
    EXPECT_EQ(Wide(strName), u"KVG$SLMAIL_ONE");

    // A common name of ten characters.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("ServerName"), CVH_UT_String("CN=ABCDEFGHIJ/O=Org"));
    struct Case {
        size_t logicalLength;
        std::string expectedPrefix; // what comes before the logical name
        std::string expectedServer; // what comes after it
    };
    // The logical name has priority, then the server part, then the prefix. With 88 characters 12
    // remain: ten for the server and two for the end of the prefix, "G$". With 95 only five
    // remain, which hold the end of the server part, "FGHIJ".
    const Case cases[] = {
        {86, "KVG$", "ABCDEFGHIJ"}, // exactly 100
        {88, "G$", "ABCDEFGHIJ"},   // the prefix gives way from its start
        {90, "", "ABCDEFGHIJ"},     // no room for any prefix
        {95, "", "FGHIJ"},          // the server part gives way from its start
        {100, "", ""},
        {120, "", ""}, // cut to the limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logicalLength);
        std::string logical;
        for (size_t i = 0; i < c.logicalLength; ++i)
            logical += static_cast<char>('a' + i % 26);
        CVH_UT_Mutex::BuildName(CVH_UT_String(logical.c_str()), &strName);
        std::string expected = c.expectedPrefix + logical.substr(0, 100) + c.expectedServer;
        EXPECT_EQ(Wide(strName), Wide(expected));
        EXPECT_LE(strName.GetLength(), 100u);
    }
}

TEST_F(MutexTest, LocksTheObjectOfTheBuiltNameAndTheCoordinationMutexAsItIs) {
    {
        HoldingThread holder("SL");
        EXPECT_FALSE(IsFree(u"KVG$SLMAIL_ONE"));
    }
    EXPECT_TRUE(IsFree(u"KVG$SLMAIL_ONE"));
    {
        // This name is locked without prefix or server part, unlike "SL" above.
        HoldingThread holder("LBK$AUCommunication");
        EXPECT_FALSE(IsFree(u"LBK$AUCommunication"));
    }
}

TEST_F(MutexTest, LockWaitsOnlyAsLongAsItsLimit) {
    // The holder has to be another thread, because a Win32 mutex lets its owner lock it again at
    // once.
    HoldingThread holder("WP");
    CVH_UT_Mutex mutex(CVH_UT_String("WP"), 20);
    EXPECT_EQ(ThrownBy(mutex, &CVH_UT_Mutex::Lock), VHERR_MUTEX_TIMEOUT);
    // A wait that ran out leaves it unowned.
    EXPECT_EQ(ThrownBy(mutex, &CVH_UT_Mutex::Unlock), VHERR_MUTEX_RELEASE);
}

TEST_F(MutexTest, LockAndUnlock) {
    // A limit of 0 is enough to take a mutex that is free.
    CVH_UT_Mutex mutex(CVH_UT_String("SS"), 0);
    // The probe runs in a thread of its own, since the test's thread owns the mutex and would find
    // it free.
    auto freeElsewhere = [] {
        bool bFree = false;
        std::thread([&bFree] { bFree = IsFree(u"KVG$SSMAIL_ONE"); }).join();
        return bFree;
    };
    EXPECT_EQ(mutex.Lock(), NOERROR);
    EXPECT_FALSE(freeElsewhere());
    EXPECT_EQ(mutex.Unlock(), NOERROR);
    EXPECT_TRUE(freeElsewhere());
    EXPECT_EQ(ThrownBy(mutex, &CVH_UT_Mutex::Unlock), VHERR_MUTEX_RELEASE);
}

TEST_F(MutexTest, MutexOfAnEndedThreadIsTaken) {
    // The thread returns without calling Unlock, and the join makes sure it has ended before the
    // second object tries. Lock must report plain success, not a special status for the abandoned
    // mutex.
    std::thread([] {
        CVH_UT_Mutex mutex(CVH_UT_String("SC"), 0);
        mutex.Lock();
    }).join();
    CVH_UT_Mutex mutex(CVH_UT_String("SC"), 100);
    EXPECT_EQ(mutex.Lock(), NOERROR);
    EXPECT_EQ(mutex.Unlock(), NOERROR);
}

TEST_F(MutexTest, AcrossProcesses) {
    const std::string helper = TALVEX_TEST_BIN_DIR "/diag_child_mutex";
    CVH_UT_Mutex mutex(CVH_UT_String("SL"), 100);
    {
        // The child receives the same ini file and object root, so that "SL" means the same mutex
        // in both processes.
        testsupport::ChildProcess holder(helper, {m_Instance.iniArg(), WinRoot(), "SL", "hold"});
        ASSERT_TRUE(holder.Started());
        // Waiting for this line guarantees that the child owns the mutex; without it the Lock
        // below could get there first.
        ASSERT_EQ(holder.ReadLine(), "locked");
        EXPECT_EQ(ThrownBy(mutex, &CVH_UT_Mutex::Lock), VHERR_MUTEX_TIMEOUT);
        holder.Kill(); // killed while holding it
        EXPECT_EQ(mutex.Lock(), NOERROR);
        EXPECT_EQ(mutex.Unlock(), NOERROR);
    }
    {
        testsupport::ChildProcess quitter(helper, {m_Instance.iniArg(), WinRoot(), "SL", "abandon"});
        ASSERT_TRUE(quitter.Started());
        ASSERT_EQ(quitter.ReadLine(), "locked");
        // Wait returns once the child has ended, so the Lock after it meets a mutex left behind,
        // not one still held.
        EXPECT_EQ(quitter.Wait(), 0); // ended normally without releasing it
        EXPECT_EQ(mutex.Lock(), NOERROR);
        EXPECT_EQ(mutex.Unlock(), NOERROR);
    }
}

} // namespace

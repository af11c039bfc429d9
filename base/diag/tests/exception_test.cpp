// The status value space and the exception that carries a status.
#include <gtest/gtest.h>
#include "base/diag/CVH_UT_Exception.h"
#include "codes/VH_Codes.h"

namespace {

// The cases stand on both sides of each border. All of 0x3300 to 0x33FF and 0x3700 to 0x3764 is
// common text, 0x3765 to 0x37FF belongs to the task, and the neighbours 0x32FF, 0x3400, 0x36FF and
// 0x3800 are already Notes texts.
TEST(StatusRanges, TellWhereTheTextComesFrom) {
    struct Case {
        STATUS status;
        VH_STATUS_TEXT_SOURCE source;
    };
    const Case cases[] = {
        {0x3300, VH_TEXT_COMMON}, {0x33FF, VH_TEXT_COMMON},      {0x3700, VH_TEXT_COMMON},
        {0x3764, VH_TEXT_COMMON}, {0x3765, VH_TEXT_TASK},        {0x37FF, VH_TEXT_TASK},
        {0x32FF, VH_TEXT_NOTES},  {0x3400, VH_TEXT_NOTES},       {0x36FF, VH_TEXT_NOTES},
        {0x3800, VH_TEXT_NOTES},  {ERR_MQ_EMPTY, VH_TEXT_NOTES}, {0, VH_TEXT_NOTES},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vhStatusTextSource(c.status), c.source) << std::hex << c.status;
}

// A new status placed at 0x3765 or above would fail here, as its text would then depend on the
// task.
TEST(StatusRanges, FoundationStatusesAreTheSuitesOwn) {
    const STATUS statuses[] = {VHERR_QUEUE_ALLOC,    VHERR_CMD_WORD_ALLOC,   VHERR_MUTEX_CREATE,
                               VHERR_MUTEX_TIMEOUT,  VHERR_MISSING_ARGUMENT, VHERR_SHMEM_CREATE,
                               VHERR_SHMEM_MAP,      VHERR_OBJECT_STATE,     VHERR_SHMEM_NO_OUTPUT,
                               VHERR_CMD_WORD_COUNT, VHERR_CMD_REFUSED,      VHERR_MUTEX_WAIT,
                               VHERR_MUTEX_RELEASE};
    for (STATUS status : statuses)
        EXPECT_EQ(vhStatusTextSource(status), VH_TEXT_COMMON) << std::hex << status;
}

TEST(Exception, CarriesItsStatusThroughAThrow) {
    try {
        throw CVH_UT_Exception(VHERR_MISSING_ARGUMENT);
    } catch (const CVH_UT_Exception& e) {
        // Pins the number and not just the name, so renumbering the constant is noticed.
        EXPECT_EQ(e.GetStatus(), 0x3315);
        return;
    }
    FAIL() << "not caught by type";
}

TEST(Exception, BareNumbersAreNotTheException) {
    bool caughtNumber = false;
    try {
        // The cast matters: a catch clause makes no integer conversions, so a number of another
        // integer type would pass by the DWORD clause below. Callers that can meet both kinds need
        // both clauses.
        throw static_cast<DWORD>(VHERR_MUTEX_TIMEOUT);
    } catch (const CVH_UT_Exception&) {
        FAIL() << "a bare status is not an exception object";
    } catch (DWORD status) {
        caughtNumber = status == 0x3306;
    }
    EXPECT_TRUE(caughtNumber);
}

} // namespace

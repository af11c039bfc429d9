// The on-access task's status line and status command lines by the products that are active, and the
// start's wait for the anti-spam engine that the control thread loads.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>

#include "scantasks/onaccess/CVH_OA_SpamEngine.h"
#include "scantasks/onaccess/CVH_OA_StatusText.h"
#include "scantasks/onaccess/CVH_OA_Task.h"
#include "codes/VH_Codes.h"

namespace {

// An id outside the table gives an empty string, which OA_StatusCommandLines takes as the end of
// its list.
CVH_UT_String Text(WORD w) {
    static const std::map<WORD, const char*> texts = {{0x3770, "Mail %s, documents %s"},
                                                      {0x3771, "scanning"},
                                                      {0x3772, "stopped"},
                                                      {0x3773, "L0"},
                                                      {0x3774, "L1 anti-virus"},
                                                      {0x3775, "L2 anti-spam alone"},
                                                      {0x3776, "L3"},
                                                      {0x3777, "L4"},
                                                      {0x3778, "L5 engine %s"},
                                                      {0x3779, "L6 dat %s"},
                                                      {0x377A, "L7 spam engine %s"},
                                                      {0x377B, "L8 spam rules %s"},
                                                      {0x377C, "L9"},
                                                      {0x377D, "anti-spam %s"},
                                                      {0x377E, "no product"}};
    const auto it = texts.find(w);
    return CVH_UT_String(it != texts.end() ? it->second : "");
}

// Works on a copy so that the caller's const string stays untouched. The result is built as a
// std::string before that copy goes out of scope.
std::string Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    return copy.GetNative();
}

std::string Joined(const std::vector<CVH_UT_String>& lines) {
    std::string joined;
    // The bar goes in only once something has been joined, so "L0" and "L9" give "L0|L9" and an
    // empty list gives an empty string.
    for (const auto& line : lines)
        joined += (joined.empty() ? "" : "|") + Native(line);
    return joined;
}

TEST(OAStatusLine, ShowsEachActiveProductsState) {
    // The flags are positional: anti-virus active, anti-spam active, mail stopped, documents
    // stopped, anti-spam scanning. The last has the opposite sense of the two before it, so all
    // FALSE after the first two means mail and documents scan while anti-spam is stopped. The row
    // with TRUE, FALSE, FALSE, TRUE, TRUE also shows that the last flag has no effect while
    // anti-spam is inactive.
    struct {
        OA_StatusState state;
        const char* pszLine;
    } cases[] = {
        {{FALSE, FALSE, FALSE, FALSE, FALSE}, "no product"},
        {{TRUE, FALSE, FALSE, FALSE, FALSE}, "Mail scanning, documents scanning"},
        {{TRUE, FALSE, TRUE, FALSE, FALSE}, "Mail stopped, documents scanning"},
        {{TRUE, FALSE, FALSE, TRUE, TRUE}, "Mail scanning, documents stopped"},
        {{FALSE, TRUE, FALSE, FALSE, TRUE}, "anti-spam scanning"},
        {{FALSE, TRUE, FALSE, FALSE, FALSE}, "anti-spam stopped"},
        {{TRUE, TRUE, TRUE, TRUE, TRUE}, "Mail stopped, documents stopped anti-spam scanning"},
        {{TRUE, TRUE, FALSE, FALSE, FALSE}, "Mail scanning, documents scanning anti-spam stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLine);
        EXPECT_EQ(Native(OA_StatusLine(Text, c.state)), c.pszLine);
    }
}

TEST(OAStatusCommand, LinesByProductWithTheVersionsThatAreKnown) {
    const OA_StatusVersions all{CVH_UT_String("5.1"), CVH_UT_String("9001"), CVH_UT_String("3.004"),
                                CVH_UT_String("2.118")};
    // Holds no versions, so the L5 to L8 lines must drop out even with both products active, while
    // L3, L4 and L9 stay.
    const OA_StatusVersions none;
    // L2 replaces L1 only when anti-spam is active without anti-virus; with both active, L1 alone
    // appears. Version lines need both their product and a known version.
    struct {
        BOOL bAntiVirus, bAntiSpam;
        const OA_StatusVersions* pVersions;
        const char* pszLines;
    } cases[] = {
        {TRUE, FALSE, &all, "L0|L1 anti-virus|L3|L4|L5 engine 5.1|L6 dat 9001|L9"},
        {FALSE, TRUE, &all, "L0|L2 anti-spam alone|L3|L4|L7 spam engine 3.004|L8 spam rules 2.118|L9"},
        {TRUE, TRUE, &all,
         "L0|L1 anti-virus|L3|L4|L5 engine 5.1|L6 dat 9001|L7 spam engine 3.004|L8 spam rules 2.118|L9"},
        {TRUE, TRUE, &none, "L0|L1 anti-virus|L3|L4|L9"},
        {FALSE, FALSE, &all, "L0|L3|L4|L9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLines);
        OA_StatusState state;
        state.bAntiVirus = c.bAntiVirus;
        state.bAntiSpam = c.bAntiSpam;
        EXPECT_EQ(Joined(OA_StatusCommandLines(Text, state, *c.pVersions)), c.pszLines);
    }
}

TEST(OAStatusCommand, StopsAtTheFirstEmptyText) {
    // Blanks only the L3 text. L4 and L9 still have texts, so their absence from the expected
    // result proves that the list ends there instead of skipping one line.
    auto shortList = [](WORD w) { return w == 0x3776 ? CVH_UT_String() : Text(w); };
    OA_StatusState state;
    state.bAntiVirus = TRUE;
    EXPECT_EQ(Joined(OA_StatusCommandLines(shortList, state, {})), "L0|L1 anti-virus");
}

TEST(OAAntiSpamLoad, WaitsWhileLoadingThenTakesTheOutcome) {
    // Whatever is not THREADMGR_CONTROL_SERVING, the bare number included, must come back as
    // VHERR_OA_NO_MEMORY.
    for (STATUS outcome : {THREADMGR_CONTROL_SERVING, THREADMGR_CONTROL_FAILED, STATUS(0x33C0)}) {
        SCOPED_TRACE(outcome);
        std::atomic<STATUS> state{THREADMGR_CONTROL_STARTING};
        std::atomic<bool> waiting{false};
        // Starts at a value that the check below does not expect, so a result that was never
        // written cannot pass.
        STATUS result = 0xFFFF;
        std::thread start([&] {
            waiting = true;
            result = OA_WaitForAntiSpamEngine(state);
        });
        // The flag is set just before the call, so the outcome may be stored before or during the
        // wait; both orders must give the same result.
        while (!waiting)
            std::this_thread::yield();
        state = outcome;
        // The plain result variable may be read only after the join, which orders the thread's
        // write before the check.
        start.join();
        EXPECT_EQ(result, outcome == THREADMGR_CONTROL_SERVING ? NOERROR : VHERR_OA_NO_MEMORY);
    }
}

} // namespace

// The on-demand scanner's reading of its settings and of the items that shape one scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "notesrt/ostime.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "scantasks/ondemand/CVH_OD_Settings.h"

namespace {

// Checks the functions that turn configuration items into the settings of one scan, and the
// parsing of the stored scan dates. AddText and AddNumber fill a CVH_CM_Config in memory, with a
// single text stored as a plain text item and several as a text list. Most tests walk a table of
// cases and build a fresh configuration for each, so no item carries over. A null pointer in a
// table leaves the item out, which keeps a missing item apart from an empty one.
void AddText(CVH_CM_Config& rConfig, const char* pszName, const std::vector<std::string>& values) {
    std::vector<CVH_UT_String> strings;
    for (const std::string& s : values)
        strings.emplace_back(s.c_str());
    std::vector<CVH_UT_String*> pointers;
    for (CVH_UT_String& s : strings)
        pointers.push_back(&s);
    ASSERT_EQ(rConfig.AppendItem(new CVH_CM_Item(CVH_UT_String(pszName),
                                                 values.size() == 1 ? CM_ITEM_TEXT : CM_ITEM_TEXTLIST,
                                                 pointers.data(), static_cast<WORD>(pointers.size()))),
              NOERROR);
}

void AddNumber(CVH_CM_Config& rConfig, const char* pszName, double dValue) {
    ASSERT_EQ(rConfig.AppendItem(new CVH_CM_Item(CVH_UT_String(pszName), CM_ITEM_NUMBER, &dValue, 1)),
              NOERROR);
}

// Values from 1 to 9 are taken as they are. Those outside, such as 0, -1 and 10, become 4 and are
// not moved to the nearest limit.
TEST(ODSettings, QueueWorkloadTakesOneToNine) {
    const struct {
        LONG lValue;
        WORD wWorkload;
    } cases[] = {{0, 4}, {1, 1}, {9, 9}, {10, 4}, {-1, 4}, {5, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(OD_QueueWorkload(c.lValue), c.wWorkload) << c.lValue;
}

// The counts 2 and 8 are used only when both items exist; one alone gives 1 and 1. The flag must
// be exactly "1" for the limit to apply: "Y" and "1 " both leave it at 0.
TEST(ODSettings, WorkerCountsNeedBothItemsAndTheMemoryLimitAnExactFlag) {
    const struct {
        const char* pszName;
        BOOL bMin, bMax;
        const char* pszFlag; // null: no InMemoryFlag
        WORD wMin, wMax;
        DWORD dwLimit;
    } cases[] = {
        {"both counts", TRUE, TRUE, nullptr, 2, 8, 0},
        {"maximum alone", FALSE, TRUE, nullptr, 1, 1, 0},
        {"minimum alone", TRUE, FALSE, nullptr, 1, 1, 0},
        {"flag 1", TRUE, TRUE, "1", 2, 8, 512},
        {"flag Y", TRUE, TRUE, "Y", 2, 8, 0},
        {"flag with a blank", TRUE, TRUE, "1 ", 2, 8, 0},
        {"flag 0", FALSE, FALSE, "0", 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CVH_CM_Config config;
        if (c.bMin)
            AddNumber(config, "MinNoODThreads", 2);
        if (c.bMax)
            AddNumber(config, "MaxNoODThreads", 8);
        if (c.pszFlag != nullptr)
            AddText(config, "InMemoryFlag", {c.pszFlag});
        // Present in every case, so the flag alone decides whether the limit is read. The fraction
        // is dropped: 512.7 gives 512.
        AddNumber(config, "MaxInMemorySizeK", 512.7);
        const OD_WORKERS workers = OD_ReadWorkers(&config);
        EXPECT_EQ(workers.wMin, c.wMin);
        EXPECT_EQ(workers.wMax, c.wMax);
        EXPECT_EQ(workers.dwInMemoryLimitKB, c.dwLimit);
    }
    // A null configuration is accepted and gives the same single worker as one without the items.
    const OD_WORKERS none = OD_ReadWorkers(nullptr);
    EXPECT_EQ(none.wMin, 1);
    EXPECT_EQ(none.wMax, 1);
}

TEST(ODSettings, PriorityTypeOfScanAndReportTypes) {
    const struct {
        const char* pszValue; // null: no item
        // The pause falls by 5 for each step, from 30 for "1" to 10 for "5". Other text, empty
        // text and a missing item all give the 20 of "3".
        DWORD dwPause;
    } pauses[] = {{"1", 30}, {"2", 25}, {"3", 20}, {"4", 15}, {"5", 10}, {"6", 20}, {"", 20}, {nullptr, 20}};
    for (const auto& c : pauses) {
        CVH_CM_Config config;
        if (c.pszValue != nullptr)
            AddText(config, "CPUPriority", {c.pszValue});
        EXPECT_EQ(OD_ScanPause(config), c.dwPause) << (c.pszValue ? c.pszValue : "(none)");
    }
    const struct {
        const char* pszValue;
        // Only "2" selects the design class; other values fall back to data. The class leads to
        // the entry kind and the kind to the report type: design gives 5 and then 2, data gives 4
        // and then 1.
        WORD wClass, wKind, wReport;
    } types[] = {{"1", OD_CLASS_DATA, 4, 1},
                 {"2", OD_CLASS_DESIGN, 5, 2},
                 {"3", OD_CLASS_DATA, 4, 1},
                 {"", OD_CLASS_DATA, 4, 1},
                 {nullptr, OD_CLASS_DATA, 4, 1}};
    for (const auto& c : types) {
        CVH_CM_Config config;
        if (c.pszValue != nullptr)
            AddText(config, "TypeOfScan", {c.pszValue});
        const WORD wClass = OD_NoteClass(config);
        EXPECT_EQ(wClass, c.wClass);
        EXPECT_EQ(OD_EntryKind(wClass), c.wKind);
        EXPECT_EQ(OD_ReportType(OD_EntryKind(wClass)), c.wReport);
    }
    // Kinds 6 and 1 do not come from a note class in the table above, so they are passed in
    // directly.
    EXPECT_EQ(OD_ReportType(6), OD_REPORT_QUARANTINE);
    EXPECT_EQ(OD_ReportType(1), OD_REPORT_OTHER);
}

TEST(ODSettings, IncrementalRadio) {
    TIMEDATE from{};
    // Values other than zero, so that a result left at its initial zeros cannot pass for the date
    // read.
    from.Innards[0] = 1234;
    from.Innards[1] = 5678;
    const struct {
        const char* pszRadio; // null: no item
        BOOL bFromDate;
        // The radio value decides, not the presence of a date: "0" and "2" scan everything
        // although a date is there. "0.5" needs the date and falls back to everything without it,
        // while "1" selects the last scan.
        OD_IncrementalStart start;
    } cases[] = {
        {"0", TRUE, OD_IncrementalStart::kEverything},     {"", TRUE, OD_IncrementalStart::kEverything},
        {nullptr, TRUE, OD_IncrementalStart::kEverything}, {"0.5", TRUE, OD_IncrementalStart::kFromDate},
        {"0.5", FALSE, OD_IncrementalStart::kEverything},  {"1", FALSE, OD_IncrementalStart::kLastScan},
        {"2", TRUE, OD_IncrementalStart::kEverything},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszRadio ? c.pszRadio : "(none)");
        CVH_CM_Config config;
        if (c.pszRadio != nullptr)
            AddText(config, "IncrementalScanRadio", {c.pszRadio});
        if (c.bFromDate) {
            TIMEDATE_PAIR pair{from, from};
            ASSERT_EQ(config.AppendItem(
                          new CVH_CM_Item(CVH_UT_String("IncrementalFromDate"), CM_ITEM_TIME, &pair, 1)),
                      NOERROR);
        }
        TIMEDATE got{};
        EXPECT_EQ(OD_ReadIncremental(config, &got), c.start);
        // The output date is compared only for kFromDate, the one result for which the test
        // expects a date from the configuration.
        if (c.start == OD_IncrementalStart::kFromDate) {
            EXPECT_EQ(TimeDateCompare(&got, &from), 0);
        }
    }
}

// The values as the configuration manager writes them.
std::string ManagerText(const TIMEDATE& td) {
    char sz[81] = {};
    WORD wLength = 0;
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &td, sz, 80, &wLength), NOERROR);
    return std::string(sz, wLength);
}

TEST(ODSettings, LastScanDateIsReadBackFromTheManagersText) {
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    TIMEDATE earlier = now;
    // Three days in seconds, enough for the two dates to differ in their text form.
    TimeDateAdjust(&earlier, -3 * 86400);
    // The value for 120 stands before the one for 12 and holds the earlier date. A search that
    // compared only the leading digits would stop there and return the wrong date.
    const std::vector<std::string> values{"120|" + ManagerText(earlier), "12|" + ManagerText(now),
                                          "7|" + ManagerText(earlier)};
    TIMEDATE got{};
    ASSERT_TRUE(OD_FindLastScanDate(values, 12, &got)) << "\"120|\" is not the value of 12";
    TIMEDATE expected{};
    char* psz = nullptr;
    // The expected date goes through text as well, because the conversion can drop fractions of a
    // second and a comparison with the original time could then fail. The text needs a named
    // string, since the conversion takes the address of a pointer into it.
    std::string strNow = ManagerText(now);
    psz = strNow.data();
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &psz, static_cast<WORD>(strNow.size()), &expected),
              NOERROR);
    EXPECT_EQ(TimeDateCompare(&got, &expected), 0);
    ASSERT_TRUE(OD_FindLastScanDate(values, 7, &got));
    EXPECT_LT(TimeDateCompare(&got, &expected), 0);
    EXPECT_FALSE(OD_FindLastScanDate(values, 5, &got)) << "no value of its own: the whole database";
    EXPECT_FALSE(OD_FindLastScanDate({"garbage", "12|" + ManagerText(now)}, 12, &got))
        << "a value without a bar ends the walk";
    EXPECT_FALSE(OD_FindLastScanDate({}, 12, &got));
    // A value whose id matches but whose date cannot be converted throws a DWORD, where a missing
    // value returns false. A caller has to handle both.
    EXPECT_THROW(OD_FindLastScanDate({"12|not a date"}, 12, &got), DWORD);
}

// The extension is what follows the last dot of the file name and must match as a whole, in upper
// or lower case. "a.nsf.bak" and "x.nsfx" therefore fail, and the dot in "dir.nsf/file" belongs to
// the directory. The .ntf extension passes only with the design argument.
TEST(ODSettings, FinderQueuesDatabasesAndTemplatesOnlyForDesignScans) {
    const struct {
        const char* pszName;
        BOOL bData, bDesign;
    } cases[] = {
        {"mail/a.nsf", TRUE, TRUE}, {"OLD.NS4", TRUE, TRUE},     {"old.ns4", TRUE, TRUE},
        {"mail.ntf", FALSE, TRUE},  {"a.nsf.bak", FALSE, FALSE}, {"noext", FALSE, FALSE},
        {"dot.", FALSE, FALSE},     {"x.nsfx", FALSE, FALSE},    {"dir.nsf/file", FALSE, FALSE},
        {"Mixed.NsF", TRUE, TRUE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OD_IsDatabaseFile(c.pszName, FALSE), c.bData) << c.pszName;
        EXPECT_EQ(OD_IsDatabaseFile(c.pszName, TRUE), c.bDesign) << c.pszName;
    }
}

// The last two digits form the third part, the digit before them the second, and the rest the
// first. 12345 splits into 12, 3 and 45; 512 has no rest and starts with 0; 4205 keeps the zero in
// "05".
TEST(ODSettings, DatVersionsAreWrittenAsTheLogDocumentsWriteThem) {
    EXPECT_EQ(OD_DatText(4240), "4.2.40");
    EXPECT_EQ(OD_DatText(4160), "4.1.60");
    EXPECT_EQ(OD_DatText(512), "0.5.12") << "short numbers as the log documents write them";
    EXPECT_EQ(OD_DatText(12345), "12.3.45");
    EXPECT_EQ(OD_DatText(4205), "4.2.05");
}

} // namespace

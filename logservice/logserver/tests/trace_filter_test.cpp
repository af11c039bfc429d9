// The logging object's trace filter: include and exclude lists with line ranges, the patterns a
// file name is remembered with, and the lists as the registry holds them.
#include "logserver/trace_filter.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>

namespace {

using logserver::LineRange;
using logserver::TraceFilter;

// Each list pairs a pattern with its line ranges. A pattern without ranges covers the whole file.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<LineRange>>> include, exclude;
    const char* file;
    int32_t line;
    bool passes;
};

// An include pattern that covers the line decides first. If none does, a non-empty include list
// refuses the line, and the exclude list matters only when there are no includes. Folder and
// letter case of the file name do not count.
TEST(TraceFilter, DecisionTable) {
    const Case cases[] = {
        {"included line", {{"scan", {{10, 20}}}}, {}, "D:\\src\\Scan.cpp", 15, true},
        {"outside the range", {{"scan", {{10, 20}}}}, {}, "D:\\src\\Scan.cpp", 25, false},
        {"other file, include list not empty", {{"scan", {{10, 20}}}}, {}, "main.cpp", 1, false},
        {"range ends are in", {{"scan", {{10, 20}}}}, {}, "scan.cpp", 20, true},
        {"excluded, no ranges", {}, {{"util", {}}}, "Util.cpp", 7, false},
        {"not excluded", {}, {{"util", {}}}, "main.cpp", 7, true},
        {"include wins over exclude", {{"scan", {}}}, {{"scan", {}}}, "scan.cpp", 3, true},
        {"excluded range only", {}, {{"util", {{1, 5}}}}, "util.cpp", 6, true},
        {"no lists", {}, {}, "any.cpp", 1, true},
        {"second range", {{"scan", {{1, 2}, {30, 40}}}}, {}, "scan.cpp", 35, true},
    };
    for (const Case& c : cases) {
        // A filter remembers patterns per file name, so each case needs a new one: several cases
        // ask about the same file.
        TraceFilter filter;
        for (const auto& [pattern, ranges] : c.include)
            filter.Add(true, pattern, ranges);
        for (const auto& [pattern, ranges] : c.exclude)
            filter.Add(false, pattern, ranges);
        EXPECT_EQ(filter.Passes(c.file, c.line), c.passes) << c.name;
    }
}

TEST(TraceFilter, RememberedPatternIsTheOnlyOneConsultedForItsFile) {
    TraceFilter filter;
    // Both match "scanner.cpp"; in name order "scanner" is seen last and remembered.
    filter.Add(true, "scan", {{1, 10}});
    filter.Add(true, "scanner", {{100, 110}});
    EXPECT_TRUE(filter.Passes("scanner.cpp", 5)); // "scan" covers it during the full scan
    // Now only "scanner" counts for this file: line 5 is no longer covered.
    EXPECT_FALSE(filter.Passes("scanner.cpp", 5));
    // The same question can thus get two answers, and the order of the calls in this test matters.
    EXPECT_TRUE(filter.Passes("scanner.cpp", 105));
}

TEST(TraceFilter, LoadedFromTheRegistryAndReplacingRanges) {
    testsupport::WinInstance win;
    const char* key = "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB";
    const auto set = [&](const std::string& sub, const char* name, const char* value) {
        HKEY k = nullptr;
        const std::string path = std::string(key) + "\\" + sub;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &k, nullptr),
                  ERROR_SUCCESS);
        // Without a name only the key is made, which is how a pattern without ranges is stored.
        if (name)
            RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                           static_cast<DWORD>(strlen(value) + 1));
        RegCloseKey(k);
    };
    set("Filename_Include\\scan", "a", "10 20");
    set("Filename_Include\\scan", "b", "not a range");
    set("Filename_Exclude\\util", nullptr, nullptr);
    TraceFilter filter;
    filter.Load(key);
    EXPECT_TRUE(filter.Passes("scan.cpp", 15));
    EXPECT_FALSE(filter.Passes("scan.cpp", 30));
    EXPECT_FALSE(filter.Passes("util.cpp", 1));
    set("Filename_Include\\scan", "a", "25 35");
    filter.Load(key);
    EXPECT_TRUE(filter.Passes("scan.cpp", 30));
    EXPECT_FALSE(filter.Passes("scan.cpp", 15));
}

} // namespace

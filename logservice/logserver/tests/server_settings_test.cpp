// lqhost's settings from the registry with their defaults, the back-pressure sleep of a long
// queue, and the repair of a lost unlock message.
#include "logserver/server_settings.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>

namespace {

using namespace logserver;

// The sleep is the square of the entries above queueSize: 32 over 10 gives 22 * 22 = 484, while 33
// gives 529 and is cut to 500. A queue below its size must give 0, not a wrapped unsigned
// difference, and for 2^40 entries the square would not fit 64 bits, so the cap has to hold there
// too.
TEST(BackPressure, SquareOfTheExcessCappedAtHalfASecond) {
    struct Case {
        size_t queued;
        uint32_t queueSize;
        uint32_t sleepMs;
    } cases[] = {
        {10, 10, 0},   {11, 10, 1},   {13, 10, 9},
        {32, 10, 484}, {33, 10, 500}, {40, 10, 500},
        {0, 0, 0},     {5, 2000, 0},  {size_t{1} << 40, 10, 500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BackPressureMs(c.queued, c.queueSize), c.sleepMs) << c.queued << " over " << c.queueSize;
    }
}

TEST(UnlockBook, LostMessageIsMadeGoodByTheNext) {
    UnlockBook book;
    // Starts as true so that the check below proves Handle writes the flag even when nothing was
    // lost.
    bool lost = true;
    EXPECT_EQ(book.Handle(book.Post(), lost), 1u);
    EXPECT_FALSE(lost);
    book.Post(); // never arrives
    const uint32_t third = book.Post();
    // Number 3 arrives right after number 1, so it stands for 2 and 3 and gives back two unlocks.
    EXPECT_EQ(book.Handle(third, lost), 2u);
    EXPECT_TRUE(lost);
    EXPECT_EQ(book.Unlocks(), 3u);
    // A late copy of a handled number gives back nothing more.
    EXPECT_EQ(book.Handle(2, lost), 0u);
    EXPECT_FALSE(lost);
    EXPECT_EQ(book.Unlocks(), 3u);
}

class Settings : public ::testing::Test {
  protected:
    void SetNumber(const char* name, DWORD value) {
        HKEY key = Key();
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    // The type can be changed to store a value under a kind the reader does not accept.
    void SetText(const char* name, const std::string& text, DWORD type = REG_SZ) {
        HKEY key = Key();
        RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
        RegCloseKey(key);
    }
    // Creates the key when it is missing; the caller closes it. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    HKEY Key() {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kLogDbKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    testsupport::WinInstance win_;
};

TEST_F(Settings, MissingValuesTakeTheirDefaults) {
    LogDbSettings settings = ReadLogDbSettings();
    EXPECT_EQ(settings.defaultDatabase, "");
    EXPECT_EQ(settings.callLimit, 2000u);
    EXPECT_EQ(settings.queueSize, 2000u);
    EXPECT_EQ(settings.exchangeKeep.maxRecords, 1000u);
    EXPECT_FALSE(settings.exchangeKeep.keepDays);
    EXPECT_EQ(settings.debugKeepDays, 2u);
    EXPECT_EQ(settings.debugKeepHours, 0u);

    SetText("DefaultDatabase", "C:\\Logs\\log.mdb", REG_EXPAND_SZ);
    SetNumber("QueueSize", 10);
    EXPECT_EQ(ReadLogDbSettings().defaultDatabase, ""); // only a plain text counts
    EXPECT_EQ(ReadLogDbSettings().queueSize, 10u);
}

TEST_F(Settings, ValuesPresentAreRead) {
    SetText("DefaultDatabase", "C:\\Logs\\log.mdb");
    SetNumber("DAO_CallLimits", 50);
    SetNumber("MaxAppRecords", 7);
    SetNumber("AppKeepDays", 1);
    SetNumber("AppKeepMinutes", 30);
    SetNumber("DebugKeepHours", 5);
    LogDbSettings settings = ReadLogDbSettings();
    EXPECT_EQ(settings.defaultDatabase, "C:\\Logs\\log.mdb");
    EXPECT_EQ(settings.callLimit, 50u);
    EXPECT_EQ(settings.exchangeKeep.maxRecords, 7u);
    EXPECT_EQ(settings.exchangeKeep.keepDays, 1u);
    // Days and minutes are set but hours are not: each period stays empty on its own and is not
    // filled with 0.
    EXPECT_FALSE(settings.exchangeKeep.keepHours);
    EXPECT_EQ(settings.exchangeKeep.keepMinutes, 30u);
    EXPECT_EQ(settings.debugKeepHours, 5u);
}

} // namespace

// The size quota of a database: a limit kept in the database itself and the size of its file.
#include "store_fixture.h"

#include <filesystem>

namespace {

using storetest::StoreTest;

// Sets and reads a database's size limit by path and checks that the reported file size follows
// what is saved. The quota calls take a path rather than a handle, so they work here while the
// fixture's handle stays open. One info struct is reused, so the expectations rest on the
// successful read just before them.
class DbQuotaTest : public StoreTest {};

TEST_F(DbQuotaTest, ALimitSetIsKeptPerDatabaseAndTheSizeFollowsTheFile) {
    DBHANDLE db = CreateDb("talvex/log.nsf");
    CreateDb("other.nsf");
    DBQUOTAINFO info{};
    ASSERT_EQ(NSFDbQuotaGet("talvex/log.nsf", &info), NOERROR);
    EXPECT_EQ(info.SizeLimit, 0u) << "no limit until one is set";
    EXPECT_EQ(info.MaxDbSize, 0u);
    const DWORD before = info.CurrentDbSize;
    EXPECT_GT(before, 0u);

    ASSERT_EQ(NSFDbQuotaSet("TALVEX\\LOG.NSF", 300, 400), NOERROR) << "either separator, any case";
    ASSERT_EQ(NSFDbQuotaGet("talvex/log.nsf", &info), NOERROR);
    EXPECT_EQ(info.WarningThreshold, 300u);
    EXPECT_EQ(info.SizeLimit, 400u);
    EXPECT_EQ(info.MaxDbSize, 400u);
    ASSERT_EQ(NSFDbQuotaGet("other.nsf", &info), NOERROR);
    EXPECT_EQ(info.SizeLimit, 0u) << "another database keeps its own";

    ASSERT_EQ(NSFDbQuotaSet("talvex/log.nsf", 0, 1000), NOERROR) << "set again replaces it";
    const std::string big(200000, 'x');
    for (int i = 0; i < 5; ++i)
        AddNote(db, {{"Body", big.substr(0, 60000)}});
    ASSERT_EQ(NSFDbQuotaGet((DataDir() + "/talvex/log.nsf").c_str(), &info), NOERROR) << "an absolute path";
    EXPECT_EQ(info.SizeLimit, 1000u);
    // Five notes of 60000 characters make 300000 bytes, about 293 KB, so a rise of 250 leaves
    // slack for how the file grows.
    EXPECT_GE(info.CurrentDbSize, before + 250) << "about 300 KB of text were saved";
}

TEST_F(DbQuotaTest, WhatIsNoDatabaseGivesItsStatus) {
    DBQUOTAINFO info{};
    EXPECT_NE(NSFDbQuotaGet("missing.nsf", &info), NOERROR);
    EXPECT_NE(NSFDbQuotaSet("missing.nsf", 0, 10), NOERROR);
    EXPECT_FALSE(std::filesystem::exists(DataDir() + "/missing.nsf")) << "nothing made by asking";
    std::filesystem::create_directories(DataDir() + "/dir");
    EXPECT_EQ(NSFDbQuotaGet("dir", &info), ERR_IS_DIRECTORY);
    EXPECT_EQ(NSFDbQuotaGet(nullptr, &info), ERR_BAD_PARAM);
    // The database must exist here, so that the null result pointer is the one thing wrong with
    // the call.
    CreateDb("a.nsf");
    EXPECT_EQ(NSFDbQuotaGet("a.nsf", nullptr), ERR_BAD_PARAM);
}

} // namespace

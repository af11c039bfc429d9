// The writer's table of log databases: creation through the schema library, files moved aside,
// and client-named paths that are refused without touching anything.
#include "daowriter/log_databases.h"
#include "testsupport/files.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace daowriter;

// The tests ask one LogDatabases table for paths and compare the answer with the files on disk,
// the number of open entries and the trace lines. Find opens or creates a database, and Retire
// drops the entry and renames its file. New databases depend on the library named in the registry,
// so the fixture sets that value before each test, and a count of 9 tables shows that the schema
// was really built.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Opens the key if it already exists and overwrites the value, so a test can switch libraries
// midway.
void SetSchemaDll(const std::string& library) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "SchemaDLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                   static_cast<DWORD>(library.size() + 1));
    RegCloseKey(key);
}

class LogDatabaseTable : public ::testing::Test {
  protected:
    void SetUp() override { SetSchemaDll(std::string(TALVEX_BIN_DIR) + "/KVGDB_INS.so"); }
    // Turns a null database into -1, so a failed Find shows up as a wrong count and not as a
    // crash.
    long Tables(CABDaoDatabase* db) { return db ? db->Dao().GetTableDefCount() : -1; }

    testsupport::WinInstance win_;
    std::vector<std::string> traces_;
    CABDaoWorkspace workspace_;
    // Declared last because it uses workspace_ and traces_: they are built before it and destroyed
    // after it.
    LogDatabases table_{workspace_, [this](const std::string& line) { traces_.push_back(line); }};
};

TEST_F(LogDatabaseTable, AMissingDatabaseIsCreatedWithItsFolders) {
    const std::string path = win_.Path("new/dir/log.mdb");
    CABDaoDatabase* db = table_.Find(path);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Tables(db), 9);
    EXPECT_EQ(table_.Find(path), db) << "one open database per path";
    EXPECT_EQ(table_.Count(), 1u);
}

TEST_F(LogDatabaseTable, AFileThatIsNoDatabaseIsMovedToTheFirstFreeName) {
    const std::string path = win_.Path("log.mdb");
    ASSERT_TRUE(testsupport::WriteWholeFile(path, "damaged"));
    // Occupies number 0, so the damaged file has to go to log1.mdb and the older one must survive.
    ASSERT_TRUE(testsupport::WriteWholeFile(win_.Path("log0.mdb"), "older"));
    EXPECT_EQ(Tables(table_.Find(path)), 9);
    EXPECT_EQ(testsupport::ReadWholeFile(win_.Path("log1.mdb")), "damaged");
    EXPECT_EQ(testsupport::ReadWholeFile(win_.Path("log0.mdb")), "older");
}

TEST_F(LogDatabaseTable, ARetiredDatabaseMovesAsideAndTheNextRequestStartsANewOne) {
    const std::string path = win_.Path("full.mdb");
    ASSERT_NE(table_.Find(path), nullptr);
    // Afterwards there is neither an entry nor a file under this name, so the next Find builds a
    // fresh database.
    table_.Retire(path);
    EXPECT_EQ(table_.Count(), 0u);
    EXPECT_TRUE(Exists(win_.Path("full0.mdb")));
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(Tables(table_.Find(path)), 9);
}

TEST_F(LogDatabaseTable, ClientNamedPathsOutsideTheRulesTouchNothing) {
    ASSERT_TRUE(testsupport::WriteWholeFile(win_.Path("victim.txt"), "keep"));
    // In turn: a relative name, a .txt file, a parent step, a dot step and an empty name. The
    // parent step would resolve to victim.mdb, which is checked below.
    for (const std::string& path : {std::string("log.mdb"), win_.Path("victim.txt"),
                                    win_.Path("a/../victim.mdb"), win_.Path("./log.mdb"), std::string()}) {
        EXPECT_EQ(table_.Find(path), nullptr) << path;
    }
    EXPECT_EQ(testsupport::ReadWholeFile(win_.Path("victim.txt")), "keep");
    EXPECT_FALSE(Exists(win_.Path("victim.mdb")));
    // This name would exist if the text file had been taken for a damaged database and moved
    // aside.
    EXPECT_FALSE(Exists(win_.Path("victim0.txt")));
    EXPECT_EQ(table_.Count(), 0u);
    // One line per refused path, in loop order, so the first belongs to log.mdb.
    ASSERT_EQ(traces_.size(), 5u);
    EXPECT_EQ(traces_[0], "DaoWriter - refusing the log database name (log.mdb)");
}

TEST_F(LogDatabaseTable, WithoutTheSchemaLibraryNothingIsKeptAndTheNextRequestTriesAgain) {
    SetSchemaDll(win_.Path("missing.so"));
    const std::string path = win_.Path("log.mdb");
    EXPECT_EQ(table_.Find(path), nullptr);
    EXPECT_EQ(table_.Count(), 0u);
    // The table already exists, so success below shows that the registry value is read again and
    // the failure was not remembered.
    SetSchemaDll(std::string(TALVEX_BIN_DIR) + "/KVGDB_INS.so");
    EXPECT_EQ(Tables(table_.Find(path)), 9);
}

TEST(LogDatabaseRename, ANameWithoutExtensionGetsMdb) {
    testsupport::WinInstance win;
    // The first write fails if the folder is missing; then the folder is made and the write
    // repeated.
    ASSERT_TRUE(testsupport::WriteWholeFile(win.Path("dir.x/log"), "x") ||
                (mkdir(win.Path("dir.x").c_str(), 0700) == 0 &&
                 testsupport::WriteWholeFile(win.Path("dir.x/log"), "x")));
    EXPECT_TRUE(LogDatabases::RenameFile(win.Path("dir.x/log"), {}));
    // The dot in the folder name must not count as an extension: the number and .MDB go after log,
    // not into dir.x.
    EXPECT_TRUE(Exists(win.Path("dir.x/log0.MDB")));
}

} // namespace

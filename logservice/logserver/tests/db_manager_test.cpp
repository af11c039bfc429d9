// lqhost's database manager: databases shared among the users of one file, users moved between
// files, cached objects, and the debug-trace transactions of a client, over a recording workspace
// and over the writer's own database code on a database the schema library made.
#include "daowriter/ab_dao.h"
#include "logserver/db_manager.h"
#include "logserver/local_path.h"
#include "schema_database.h"
#include "testsupport/win_instance.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using logcommon::CAbstractDatabase;
using logcommon::CAbstractQuery;
using logcommon::CAbstractRecordSet;
using logserver::DBConnectMan;
using logserver::DBManager;
using logserver::DBServerContext;
using logserver::DBUserObject;

// What the recording databases saw.
struct Journal {
    // Names passed to Create, in call order. A client key that already has its workspace adds no
    // second entry.
    std::vector<std::string> workspaces;
    std::vector<std::string> opened;
    std::vector<std::string> closed;
    std::vector<std::string> calls; // "<operation> <query> <database>"
    std::vector<int32_t> transactionParameters;
    // Raised before it is returned, so the first id handed out is 42 and the next is 43.
    int32_t nextId = 41;
};

// Holds the journal by reference, so the journal must outlive it. What it saw stays readable after
// the manager has let the database go.
class RecordingDatabase : public CAbstractDatabase {
  public:
    explicit RecordingDatabase(Journal& journal) : journal_(journal) {}
    CAbstractRecordSet* OpenRecordSet(CAbstractQuery*) override { return nullptr; }
    HRESULT Execute(CAbstractQuery* query) override {
        journal_.calls.push_back("Execute " + query->Name() + " " + path_);
        // Only a query with a theTransaction parameter adds an entry here, so the size of the list
        // counts the deletes run for transactions and its values tell which ids they were for.
        const int index = query->Parameters().Find("theTransaction");
        if (index >= 0) {
            journal_.transactionParameters.push_back(query->Parameters().At(index).GetValue().Get().lVal);
        }
        return S_OK;
    }
    int32_t AddRecordGetValue(CAbstractQuery* query, const std::string& field) override {
        journal_.calls.push_back("AddRecordGetValue " + query->Name() + " " + field);
        return ++journal_.nextId;
    }
    void Open(const std::string& path) override {
        // Kept because Execute, DeleteRecords and Close name the database by the path it was
        // opened with.
        path_ = path;
        journal_.opened.push_back(path);
    }
    void Close() override { journal_.closed.push_back(path_); }
    HRESULT DeleteRecords(CAbstractQuery* query) override {
        journal_.calls.push_back("DeleteRecords " + query->Name() + " " + path_);
        return S_OK;
    }
    BOOL LookupValue(CAbstractQuery*, const std::string&, int32_t&) override { return FALSE; }
    HRESULT AddRecord(CAbstractQuery*) override { return S_OK; }

  private:
    Journal& journal_;
    std::string path_;
};

class RecordingWorkspace : public logcommon::CAbstractWorkspace {
  public:
    explicit RecordingWorkspace(Journal& journal) : journal_(journal) {}
    // The workspace keeps no pointer to the new database, so deleting it falls to the caller.
    CAbstractDatabase* NewDatabase() override { return new RecordingDatabase(journal_); }
    void Create(const std::string& name, const std::string&, const std::string&) override {
        journal_.workspaces.push_back(name);
    }
    void Close() override {}

  private:
    Journal& journal_;
};

class TestContext : public DBServerContext {
  public:
    // The computer name is fixed to HOSTA, so the expected paths hold on whatever machine runs the
    // tests.
    std::string LocalisePath(const std::string& path) const override {
        return logserver::LocalisePath(path, "HOSTA");
    }
    // Read at each call, so a test can set defaultDatabase after the manager has been built.
    std::string GetDefaultDatabase() const override { return defaultDatabase; }
    // Numbers start at 1, and the counter stays readable so that a test can tell how many were
    // drawn.
    uint32_t NextConnectionNumber() override { return ++connections; }
    std::unique_ptr<logcommon::CAbstractWorkspace> NewWorkspace() override {
        // Looked at when a workspace is asked for, so dao has to be set before the first
        // GetConnection.
        if (dao) {
            return std::make_unique<daowriter::CABDaoWorkspace>();
        }
        return std::make_unique<RecordingWorkspace>(journal);
    }

    // Each test declares its context before the manager, so the journal is still there while the
    // manager is destroyed.
    Journal journal;
    std::string defaultDatabase;
    uint32_t connections = 0;
    bool dao = false;
};

// Counts its own destruction through a reference, so the counter must live until the last parked
// object is gone.
struct Parked : DBUserObject {
    explicit Parked(int& deletions) : deletions_(deletions) {}
    ~Parked() override { ++deletions_; }
    int& deletions_;
};

// The share must be one drive letter followed by $ under exactly this computer's name. The host
// compares without regard to case and the drive letter keeps the case it came in, so d$ becomes d:
// and not D:.
TEST(LocalisePath, OnlyAnAdministrativeShareOfThisComputerBecomesLocal) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"\\\\HOSTA\\D$\\Logs\\a.mdb", "D:\\Logs\\a.mdb"},
        {"\\\\hosta\\d$\\Logs\\a.mdb", "d:\\Logs\\a.mdb"},
        {"\\\\HOSTB\\D$\\Logs\\a.mdb", "\\\\HOSTB\\D$\\Logs\\a.mdb"},
        {"\\\\HOSTA\\Logs\\a.mdb", "\\\\HOSTA\\Logs\\a.mdb"},
        {"\\\\HOSTA\\DD$\\a.mdb", "\\\\HOSTA\\DD$\\a.mdb"},
        {"\\\\HOSTAB\\D$\\a.mdb", "\\\\HOSTAB\\D$\\a.mdb"},
        {"\\\\HOSTA\\D", "\\\\HOSTA\\D"},
        {"C:\\Logs\\a.mdb", "C:\\Logs\\a.mdb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logserver::LocalisePath(c.path, "HOSTA"), c.expected) << c.path;
    }
    // With an empty computer name this path would fit the pattern of an empty host, yet it must
    // stay as it is.
    EXPECT_EQ(logserver::LocalisePath("\\\\\\D$\\a", ""), "\\\\\\D$\\a");
}

TEST(DBManager, WorkspaceIsNamedByTheClientKeyInLowerCaseHex) {
    TestContext context;
    DBManager manager(context);
    manager.GetConnection(0x00ABC0DE);
    manager.GetConnection(0x00ABC0DE);
    manager.GetConnection(7);
    // Leading zeros are dropped, and the second call with the same key made no workspace.
    EXPECT_EQ(context.journal.workspaces, (std::vector<std::string>{"abc0de", "7"}));
    // Key 0 never had a connection; removing it must leave the others alone.
    manager.RemoveConnection(0);
    manager.RemoveConnection(7);
    EXPECT_FALSE(manager.HasConnection(7));
    EXPECT_TRUE(manager.HasConnection(0x00ABC0DE));
}

TEST(DBManager, UsersOfOneFileShareItsDatabaseAndAMovedUserReleasesIt) {
    TestContext context;
    DBManager manager(context);
    DBConnectMan& connection = manager.GetConnection(1);
    CAbstractDatabase* a = connection.OpenDatabase("\\\\hosta\\d$\\logs\\a.mdb", "first");
    CAbstractDatabase* b = connection.OpenDatabase("D:\\Logs\\A.mdb", "second");
    // The share path becomes d:\logs\a.mdb, which equals D:\Logs\A.mdb when case is ignored, so
    // the second user joins the open database. The journal shows one open, under the first user's
    // spelling.
    EXPECT_EQ(a, b);
    EXPECT_EQ(connection.DatabaseCount(), 1u);
    EXPECT_EQ(context.journal.opened, (std::vector<std::string>{"d:\\logs\\a.mdb"}));

    // One user leaving keeps the file open for the other; the last one closes it.
    CAbstractDatabase* other = connection.OpenDatabase("D:\\Logs\\B.mdb", "first");
    EXPECT_NE(other, a);
    EXPECT_TRUE(context.journal.closed.empty());
    EXPECT_EQ(connection.GetDatabaseForUser("second"), a);
    connection.OpenDatabase("D:\\Logs\\B.mdb", "second");
    // The last user of a.mdb has moved to B.mdb, so a.mdb closes and the count stays at 1.
    EXPECT_EQ(context.journal.closed, (std::vector<std::string>{"d:\\logs\\a.mdb"}));
    EXPECT_EQ(connection.DatabaseCount(), 1u);

    manager.RemoveConnection(1);
    EXPECT_EQ(context.journal.closed, (std::vector<std::string>{"d:\\logs\\a.mdb", "D:\\Logs\\B.mdb"}));
}

TEST(DBManager, UnknownUserGetsTheDefaultDatabaseOrNone) {
    TestContext context;
    DBManager manager(context);
    EXPECT_EQ(manager.GetDatabaseForUser("u", 3), nullptr);
    context.defaultDatabase = "c:\\logs\\default.mdb";
    CAbstractDatabase* db = manager.GetDatabaseForUser("u", 3);
    ASSERT_NE(db, nullptr);
    // Another user asking for the same file in other letter case shares the default database
    // already opened, so the journal holds a single open.
    EXPECT_EQ(manager.GetDatabase("C:\\LOGS\\DEFAULT.MDB", "v", 3), db);
    EXPECT_EQ(context.journal.opened, (std::vector<std::string>{"c:\\logs\\default.mdb"}));
}

TEST(DBManager, CachedObjectIsReplacedAndGoesWithItsUser) {
    TestContext context;
    DBManager manager(context);
    int deletions = 0;
    DBConnectMan& connection = manager.GetConnection(5);
    EXPECT_EQ(connection.GetUserObject("u"), nullptr);
    auto* first = new Parked(deletions);
    // The connection takes ownership: it deletes the object when another replaces it or when the
    // connection is removed.
    connection.SetUserObject(first, "u");
    EXPECT_EQ(connection.GetUserObject("u"), first);
    connection.SetUserObject(new Parked(deletions), "u");
    // The replaced object is gone at once, so the pointer first must not be used from here on.
    EXPECT_EQ(deletions, 1);
    // A user that only parked an object still gets the default database.
    context.defaultDatabase = "C:\\D.MDB";
    EXPECT_NE(connection.GetDatabaseForUser("u"), nullptr);
    EXPECT_NE(connection.GetUserObject("u"), nullptr);
    // Needed before the test ends: deletions is declared after the manager and so is destroyed
    // before it, and a Parked still held by then would count into a dead variable.
    manager.RemoveConnection(5);
    EXPECT_EQ(deletions, 2);
}

TEST(DBManager, NestedTransactionsTakeOneIdAndOnlyTheLastEndDeletesUnlessKept) {
    TestContext context;
    context.defaultDatabase = "C:\\LOG.MDB";
    DBManager manager(context);
    DBConnectMan& connection = manager.GetConnection(9);
    // A key never begun is an error, unlike a key that was begun and has already ended, which
    // gives S_OK further down.
    EXPECT_EQ(connection.EndTransaction("u", 77), E_UNEXPECTED);
    EXPECT_EQ(connection.KeepTransaction("u", 77), E_UNEXPECTED);

    ASSERT_EQ(connection.BeginTransaction("u", 1), S_OK);
    ASSERT_EQ(connection.BeginTransaction("u", 1), S_OK);
    const uint32_t id = manager.GetTransactionId(9, 1);
    // The journal starts at 41, so the outer begin takes 42. The nested begin takes none of its
    // own.
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(connection.EndTransaction("u", 1), S_OK);
    // The first end only undoes the nested begin: nothing is deleted and the id stays valid.
    EXPECT_TRUE(context.journal.transactionParameters.empty());
    EXPECT_EQ(manager.GetTransactionId(9, 1), id);
    EXPECT_EQ(connection.EndTransaction("u", 1), S_OK);
    EXPECT_EQ(context.journal.transactionParameters, (std::vector<int32_t>{42}));
    EXPECT_EQ(manager.GetTransactionId(9, 1), 0u);
    // Ended: a further end deletes nothing.
    EXPECT_EQ(connection.EndTransaction("u", 1), S_OK);
    EXPECT_EQ(context.journal.transactionParameters.size(), 1u);

    ASSERT_EQ(connection.BeginTransaction("u", 2), S_OK);
    // Keeping is asked for while the transaction is open; its end then succeeds without running
    // the delete, so the count stays at 1.
    EXPECT_EQ(connection.KeepTransaction("u", 2), S_OK);
    EXPECT_EQ(connection.EndTransaction("u", 2), S_OK);
    EXPECT_EQ(context.journal.transactionParameters.size(), 1u);
    // Kept only once: the next transaction under the key deletes again.
    ASSERT_EQ(connection.BeginTransaction("u", 2), S_OK);
    EXPECT_EQ(connection.EndTransaction("u", 2), S_OK);
    EXPECT_EQ(context.journal.transactionParameters.size(), 2u);
    // Matches the three outermost begins, one under key 1 and two under key 2; the nested begin
    // drew no number.
    EXPECT_EQ(context.connections, 3u);
    // Client 8 has no connection, and asking for its id gives 0 rather than an error.
    EXPECT_EQ(manager.GetTransactionId(8, 2), 0u);
}

TEST(DBManager, TransactionWithoutDatabaseGetsNoIdAndDeletesNothing) {
    TestContext context;
    DBManager manager(context);
    DBConnectMan& connection = manager.GetConnection(9);
    EXPECT_EQ(connection.BeginTransaction("u", 1), S_OK);
    EXPECT_EQ(connection.GetTransactionId(1), 0u);
    // The default is set before the end, so a database could now be reached. That nothing is
    // called shows that the missing id alone prevents the delete.
    context.defaultDatabase = "C:\\LOG.MDB";
    EXPECT_EQ(connection.EndTransaction("u", 1), S_OK);
    EXPECT_TRUE(context.journal.calls.empty());
}

TEST(DBManager, TransactionIdsComeFromTheDatabaseAndTheirRowsGo) {
    // Declared first and so destroyed last, after the manager has let go of the database file
    // under it.
    testsupport::WinInstance win;
    const std::string path = win.Path("log.mdb");
    // A fatal failure inside the helper would only return from the helper; this wrapper ends the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(CreateLogDatabase(path));

    TestContext context;
    context.dao = true;
    context.defaultDatabase = path;
    DBManager manager(context);
    DBConnectMan& connection = manager.GetConnection(0x10);
    ASSERT_EQ(connection.BeginTransaction("u", 1), S_OK);
    ASSERT_EQ(connection.BeginTransaction("u", 2), S_OK);
    const uint32_t first = connection.GetTransactionId(1);
    const uint32_t second = connection.GetTransactionId(2);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);

    CAbstractDatabase* db = connection.GetDatabaseForUser("u");
    ASSERT_NE(db, nullptr);
    // The query is the caller's to delete. Declared after the manager, it is destroyed while its
    // database still exists.
    std::unique_ptr<CAbstractQuery> count(db->CreateQuery("SELECT Count(*) AS n FROM TransactionID"));
    // Starts at -1 so that the 0 expected below can only come from the query.
    int32_t rows = -1;
    ASSERT_TRUE(count->LookupValue("n", rows));
    EXPECT_EQ(rows, 0); // each id's row is removed again once taken
    EXPECT_EQ(connection.EndTransaction("u", 1), S_OK);
    EXPECT_EQ(connection.EndTransaction("u", 2), S_OK);
}

} // namespace

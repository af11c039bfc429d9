// lqhost's database manager: one connection manager per client key, each with its own workspace
// to DaoWriter, sharing open databases among the users of one file and keeping the client's
// debug-trace transactions.  Runs on the queue thread only, so it takes no lock.
#pragma once
#include "logcommon/abstract_db.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace logserver {

// What the manager needs of the server application.
class DBServerContext {
  public:
    virtual ~DBServerContext() = default;
    // A path through an administrative share of this computer becomes its local path.
    virtual std::string LocalisePath(const std::string& path) const = 0;
    // Where records of clients that named no database go; empty for none.
    virtual std::string GetDefaultDatabase() const = 0;
    virtual uint32_t NextConnectionNumber() = 0;
    // A workspace to DaoWriter, its call limit set; not yet created.
    virtual std::unique_ptr<logcommon::CAbstractWorkspace> NewWorkspace() = 0;
};

// What a user may park with the manager (a queue object's open record set).
class DBUserObject {
  public:
    virtual ~DBUserObject() = default;
    // A full database was moved aside and a new one started under its name: nothing found in the
    // old one holds any more.
    virtual void ForgetDatabase() {}
};

class DBConnectMan {
  public:
    DBConnectMan(DBServerContext& context, uint32_t clientKey);
    ~DBConnectMan();
    DBConnectMan(const DBConnectMan&) = delete;
    DBConnectMan& operator=(const DBConnectMan&) = delete;

    // Binds the user to the database and returns it.
    logcommon::CAbstractDatabase* OpenDatabase(const std::string& databaseName, const std::string& userName);
    // A user not yet known gets the default database; none without one.
    logcommon::CAbstractDatabase* GetDatabaseForUser(const std::string& userName);
    HRESULT BeginTransaction(const std::string& userName, uint32_t transactionKey);
    // E_UNEXPECTED for a key that never began a transaction.
    HRESULT EndTransaction(const std::string& userName, uint32_t transactionKey);
    HRESULT KeepTransaction(const std::string& userName, uint32_t transactionKey);
    uint32_t GetTransactionId(uint32_t transactionKey) const;
    DBUserObject* GetUserObject(const std::string& userName) const;
    // Takes the object; the user's earlier one is deleted.
    void SetUserObject(DBUserObject* object, const std::string& userName);
    // Tells every user's object that a full database was moved aside.
    void ForgetDatabase();

    uint32_t ClientKey() const { return clientKey_; }
    // The number of open database entries (users of one file share one).
    size_t DatabaseCount() const { return databases_.size(); }
    logcommon::CAbstractWorkspace& Workspace() { return *workspace_; }

  private:
    struct DBDatabase : logcommon::Ref {
        explicit DBDatabase(logcommon::CAbstractDatabase* db) : database(db) {}
        ~DBDatabase() override;
        logcommon::CAbstractDatabase* database;
    };
    struct DBUser : logcommon::Ref {
        std::string name;
        std::string databaseName;
        logcommon::safeHand<DBDatabase> database;
        std::unique_ptr<DBUserObject> object;
    };
    struct TransactionInfo {
        uint32_t id = 0;
        bool keep = false;
        uint32_t depth = 0;
        std::string userName;
    };

    DBUser* FindUser(const std::string& userName) const;
    DBUser* MakeUser(const std::string& userName, const std::string& databaseName);
    // Every user's database entered again; entries no user holds any more close.
    void RebuildDatabases();
    HRESULT TakeTransactionId(logcommon::CAbstractDatabase& db, TransactionInfo& transaction);

    DBServerContext& context_;
    uint32_t clientKey_;
    std::unique_ptr<logcommon::CAbstractWorkspace> workspace_;
    std::unordered_map<std::string, logcommon::safeHand<DBUser>> users_;
    std::map<std::string, logcommon::safeHand<DBDatabase>> databases_;
    std::unordered_map<uint32_t, TransactionInfo> transactions_;
};

class DBManager {
  public:
    explicit DBManager(DBServerContext& context) : context_(context) {}

    logcommon::CAbstractDatabase* GetDatabase(const std::string& databaseName, const std::string& userName,
                                              uint32_t clientKey);
    logcommon::CAbstractDatabase* GetDatabaseForUser(const std::string& userName, uint32_t clientKey);
    // The default database bound to the user, whatever it was bound to before; none without one.
    logcommon::CAbstractDatabase* GetDefaultDatabase(const std::string& userName, uint32_t clientKey);
    DBConnectMan& GetConnection(uint32_t clientKey);
    uint32_t GetTransactionId(uint32_t clientKey, uint32_t transactionKey) const;
    // Key 0 is no client.
    void RemoveConnection(uint32_t clientKey);
    void OnIdle();
    // A full database was moved aside: every connection's users look up again what they cached.
    void ForgetDatabase();
    bool HasConnection(uint32_t clientKey) const { return connections_.count(clientKey) != 0; }

  private:
    DBServerContext& context_;
    std::unordered_map<uint32_t, std::unique_ptr<DBConnectMan>> connections_;
};

} // namespace logserver

/*
 * Gives each client key its own DBConnectMan, made on first use, and through it the databases and
 * debug transactions of that client's users. A DBConnectMan has one workspace; its users hold the
 * databases, and databases_ indexes them by upper-cased path. That table is rebuilt when a user's
 * database changes, so a file closes once no user refers to it. Transactions are counted per
 * transaction key: the outermost begin takes an id from the database, and the outermost end runs
 * the delete query for that id unless the transaction was kept.
 */
#include "logserver/db_manager.h"

#include "winrt/kernel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace logserver {

using logcommon::CAbstractDatabase;
using logcommon::CAbstractQuery;
using logcommon::Variant;

namespace {

std::string Upper(std::string text) {
    // toupper is defined only for unsigned char values and EOF, so the parameter type of the
    // lambda keeps bytes above 127 from arriving as negative numbers.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

DBConnectMan::DBDatabase::~DBDatabase() {
    database->Close();
    delete database;
}

DBConnectMan::DBConnectMan(DBServerContext& context, uint32_t clientKey)
    : context_(context), clientKey_(clientKey), workspace_(context.NewWorkspace()) {
    char name[16];
    // Client key 255 gives the workspace name ff; a 32-bit key has at most eight hex digits, so
    // name has room.
    std::snprintf(name, sizeof name, "%x", clientKey);
    workspace_->Create(name, "admin", "");
}

DBConnectMan::~DBConnectMan() {
    // Users and table both hold databases, so both are emptied while the workspace is still open;
    // releasing the last hold runs ~DBDatabase, which closes the file.
    users_.clear();
    databases_.clear();
    workspace_->Close();
}

DBConnectMan::DBUser* DBConnectMan::FindUser(const std::string& userName) const {
    auto it = users_.find(userName);
    return it == users_.end() ? nullptr : it->second.get();
}

DBConnectMan::DBUser* DBConnectMan::MakeUser(const std::string& userName, const std::string& databaseName) {
    auto* user = new DBUser;
    user->name = userName;
    user->databaseName = databaseName;
    users_[userName] = user;
    return user;
}

void DBConnectMan::RebuildDatabases() {
    // Held until the table is rebuilt, so an entry only the table still had closes here.
    auto old = std::move(databases_);
    databases_.clear();
    for (const auto& [name, user] : users_) {
        if (user->database.get()) {
            databases_[user->databaseName] = user->database.get();
        }
    }
}

CAbstractDatabase* DBConnectMan::OpenDatabase(const std::string& databaseName, const std::string& userName) {
    // Entries are shared by the upper-cased name; the file is opened by the name as given, since
    // this platform's database engine takes paths with their case.
    const std::string path = context_.LocalisePath(databaseName);
    const std::string name = Upper(path);
    DBUser* user = FindUser(userName);
    auto entry = databases_.find(name);
    DBDatabase* database = entry == databases_.end() ? nullptr : entry->second.get();
    // Worked out before user->database is assigned below, as the two would then be equal. When a
    // user on A.MDB asks for b.mdb, this is true, the table is rebuilt and A.MDB closes unless
    // another user holds it.
    const bool changed = !user || !database || user->database.get() != database;
    if (!user) {
        user = MakeUser(userName, name);
    }
    if (!database) {
        CAbstractDatabase* db = workspace_->NewDatabase();
        db->Open(path);
        database = new DBDatabase(db);
    }
    user->database = database;
    user->databaseName = name;
    if (changed) {
        RebuildDatabases();
    }
    // The pointer is lent: it ends with the entry, when the last user has moved to another
    // database or the connection is removed.
    return database->database;
}

CAbstractDatabase* DBConnectMan::GetDatabaseForUser(const std::string& userName) {
    if (DBUser* user = FindUser(userName)) {
        // A user made by SetUserObject has no database yet: it takes the default too.
        if (user->database.get()) {
            return user->database->database;
        }
    }
    const std::string path = context_.GetDefaultDatabase();
    // OpenDatabase also attaches the user to the default database, so later calls find it above.
    return path.empty() ? nullptr : OpenDatabase(path, userName);
}

void DBConnectMan::SetUserObject(DBUserObject* object, const std::string& userName) {
    DBUser* user = FindUser(userName);
    if (!user) {
        user = MakeUser(userName, "");
    }
    // Takes ownership of object and drops the one held before.
    user->object.reset(object);
    RebuildDatabases();
}

void DBConnectMan::ForgetDatabase() {
    for (const auto& [name, user] : users_) {
        if (user->object) {
            user->object->ForgetDatabase();
        }
    }
}

DBUserObject* DBConnectMan::GetUserObject(const std::string& userName) const {
    DBUser* user = FindUser(userName);
    return user ? user->object.get() : nullptr;
}

HRESULT DBConnectMan::TakeTransactionId(CAbstractDatabase& db, TransactionInfo& transaction) {
    std::unique_ptr<CAbstractQuery> query(db.CreateQuery("SELECT * FROM [GetTransID query]"));
    const Variant server(static_cast<int32_t>(context_.NextConnectionNumber()));
    const Variant pid(static_cast<int32_t>(GetCurrentProcessId()));
    query->Parameters().SetValue("theServerID", server.Get());
    query->Fields().SetValue("ServerID", server.Get());
    query->Parameters().SetValue("theServerPID", pid.Get());
    query->Fields().SetValue("Server PID", pid.Get());
    const int32_t id = query->AddRecordGetValue("TransactionID");
    // -1 is a failed add: the transaction has no id and its end deletes nothing.
    transaction.id = id < 0 ? 0 : static_cast<uint32_t>(id);
    // The id is already stored, so this result tells only whether the delete worked.
    return query->DeleteRecords();
}

HRESULT DBConnectMan::BeginTransaction(const std::string& userName, uint32_t transactionKey) {
    TransactionInfo& transaction = transactions_[transactionKey];
    HRESULT hr = S_OK;
    if (transaction.depth == 0) {
        transaction.keep = false;
        transaction.userName = userName;
        if (CAbstractDatabase* db = GetDatabaseForUser(userName)) {
            hr = TakeTransactionId(*db, transaction);
        }
    }
    // Begin, begin, end, end gives depths 1, 2, 1, 0: only the first takes an id and only the last
    // can delete. The depth rises even when no id was obtained, so each end still meets its begin.
    ++transaction.depth;
    return hr;
}

HRESULT DBConnectMan::EndTransaction(const std::string& userName, uint32_t transactionKey) {
    auto it = transactions_.find(transactionKey);
    if (it == transactions_.end()) {
        return E_UNEXPECTED;
    }
    TransactionInfo& transaction = it->second;
    if (transaction.depth > 1) {
        --transaction.depth;
        return S_OK;
    }
    HRESULT hr = S_OK;
    if (transaction.depth == 1 && !transaction.keep && transaction.id != 0) {
        if (CAbstractDatabase* db = GetDatabaseForUser(userName)) {
            std::unique_ptr<CAbstractQuery> query(db->CreateQuery("delete debug trans"));
            query->Parameters().SetValue("theTransaction",
                                         Variant(static_cast<int32_t>(transaction.id)).Get());
            hr = query->Execute();
        }
    }
    // The entry stays in the map, reset for the next begin under this key. A surplus end finds
    // depth 0, deletes nothing and returns S_OK, while a key never begun gives E_UNEXPECTED.
    transaction.id = 0;
    transaction.keep = false;
    transaction.depth = 0;
    return hr;
}

HRESULT DBConnectMan::KeepTransaction(const std::string&, uint32_t transactionKey) {
    auto it = transactions_.find(transactionKey);
    if (it == transactions_.end()) {
        return E_UNEXPECTED;
    }
    // Holds for the whole nest: a keep at an inner level still stops the delete at the outermost
    // end, and the next outermost begin clears it.
    it->second.keep = true;
    return S_OK;
}

uint32_t DBConnectMan::GetTransactionId(uint32_t transactionKey) const {
    auto it = transactions_.find(transactionKey);
    // 0 means no id, whether the key is unknown, the transaction has ended or the add failed.
    return it == transactions_.end() ? 0 : it->second.id;
}

DBConnectMan& DBManager::GetConnection(uint32_t clientKey) {
    auto& connection = connections_[clientKey];
    if (!connection) {
        connection = std::make_unique<DBConnectMan>(context_, clientKey);
    }
    return *connection;
}

CAbstractDatabase* DBManager::GetDatabase(const std::string& databaseName, const std::string& userName,
                                          uint32_t clientKey) {
    return GetConnection(clientKey).OpenDatabase(databaseName, userName);
}

CAbstractDatabase* DBManager::GetDatabaseForUser(const std::string& userName, uint32_t clientKey) {
    return GetConnection(clientKey).GetDatabaseForUser(userName);
}

// Unlike GetDatabaseForUser, this moves a user who already has another database to the default
// one.
CAbstractDatabase* DBManager::GetDefaultDatabase(const std::string& userName, uint32_t clientKey) {
    const std::string path = context_.GetDefaultDatabase();
    return path.empty() ? nullptr : GetDatabase(path, userName, clientKey);
}

uint32_t DBManager::GetTransactionId(uint32_t clientKey, uint32_t transactionKey) const {
    auto it = connections_.find(clientKey);
    return it == connections_.end() ? 0 : it->second->GetTransactionId(transactionKey);
}

void DBManager::RemoveConnection(uint32_t clientKey) {
    // Key 0 is not erased here. Erasing another runs ~DBConnectMan, so database pointers obtained
    // through that connection must no longer be in use.
    if (clientKey != 0) {
        connections_.erase(clientKey);
    }
}

void DBManager::ForgetDatabase() {
    for (auto& [key, connection] : connections_) {
        connection->ForgetDatabase();
    }
}

void DBManager::OnIdle() {
    for (auto& [key, connection] : connections_) {
        // A CABRemWorkspace drops a connection that has been unused for the scaled kRemoteIdleMs;
        // the databases and transactions of the DBConnectMan stay.
        connection->Workspace().OnIdle();
    }
}

} // namespace logserver

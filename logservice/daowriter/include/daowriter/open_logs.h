// The log databases DaoWriter has open, shared by every server object of the process, with the
// record sets opened on them.  One connection per database: a full database is moved aside while
// no other connection of the process still writes into it or into its journals.
#pragma once
#include "daowriter/ab_dao.h"
#include "daowriter/log_databases.h"

#include <map>
#include <memory>
#include <string>

namespace daowriter {

class OpenLogs {
  public:
    explicit OpenLogs(TraceSink trace) : workspace_(trace), databases_(workspace_, trace) {}
    OpenLogs(const OpenLogs&) = delete;
    OpenLogs& operator=(const OpenLogs&) = delete;

    // The open database of the path, opened or created now; null as LogDatabases::Find.
    CABDaoDatabase* Find(const std::string& path) { return databases_.Find(path); }
    // Drops every record set on the database, whoever opened it, closes it and moves its file aside.
    void Retire(const std::string& path);

    // The record set's handle, known to its owner only.
    LONG AddRecordSet(const std::string& path, const void* owner, std::unique_ptr<CABDaoRS> set);
    enum class Lookup { NoDatabase, NoHandle, Found };
    // The owner's record set of the handle on the database.
    Lookup FindRecordSet(const std::string& path, LONG handle, const void* owner, CABDaoRS** set);
    void RemoveRecordSet(const std::string& path, LONG handle);
    // The record sets of an owner that goes.
    void DropOwner(const void* owner);

  private:
    struct Entry {
        const void* owner;
        std::unique_ptr<CABDaoRS> set;
    };
    // Declared in this order so that the record sets go before their databases.
    CABDaoWorkspace workspace_;
    LogDatabases databases_;
    std::map<std::string, std::map<LONG, Entry>> recordSets_; // by database path
    LONG nextRecordSet_ = 1;
};

} // namespace daowriter

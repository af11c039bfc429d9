// The writer's open log databases, one per path a client names.  A missing database is created
// through the schema library that the registry's SchemaDLL names; a file that is no database, or
// a full one, is moved aside to base<n>.ext and a new one started.
#pragma once
#include "daowriter/ab_dao.h"

#include <map>
#include <memory>
#include <string>

namespace daowriter {

class LogDatabases {
  public:
    LogDatabases(CABDaoWorkspace& workspace, TraceSink trace)
        : workspace_(workspace), trace_(std::move(trace)) {}

    // The open database of the path, opened or created now; null when the path is no acceptable
    // log name (nothing is touched then) or the database can be neither opened nor created.
    CABDaoDatabase* Find(const std::string& path);
    // Closes the database of the path and moves its file aside (a full database).
    void Retire(const std::string& path);
    size_t Count() const { return open_.size(); }

    // Moves the file to the first free base<n>ext (n from 0 to 999); false when none was free.
    static bool RenameFile(const std::string& path, const TraceSink& trace);

  private:
    std::unique_ptr<CABDaoDatabase> OpenOrCreate(const std::string& path);
    void Trace(const std::string& line) const;

    CABDaoWorkspace& workspace_;
    TraceSink trace_;
    std::map<std::string, std::unique_ptr<CABDaoDatabase>> open_; // exact path text
};

} // namespace daowriter

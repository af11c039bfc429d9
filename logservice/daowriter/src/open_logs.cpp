/*
 * Holds the databases and the record sets opened on them, each set filed under its path and a
 * handle and tied to the writer that owns it.
 */
#include "daowriter/open_logs.h"

namespace daowriter {

void OpenLogs::Retire(const std::string& path) {
    // The sets go first, since they work on the database that is closed next.
    recordSets_.erase(path);
    databases_.Retire(path);
}

LONG OpenLogs::AddRecordSet(const std::string& path, const void* owner, std::unique_ptr<CABDaoRS> set) {
    const LONG handle = nextRecordSet_++;
    recordSets_[path].emplace(handle, Entry{owner, std::move(set)});
    return handle;
}

OpenLogs::Lookup OpenLogs::FindRecordSet(const std::string& path, LONG handle, const void* owner,
                                         CABDaoRS** set) {
    auto sets = recordSets_.find(path);
    // A path whose last set was removed keeps an empty map, which counts as no database.
    if (sets == recordSets_.end() || sets->second.empty()) {
        return Lookup::NoDatabase;
    }
    auto it = sets->second.find(handle);
    // A handle of another owner is reported like an unknown one.
    if (it == sets->second.end() || it->second.owner != owner) {
        return Lookup::NoHandle;
    }
    *set = it->second.set.get();
    return Lookup::Found;
}

void OpenLogs::RemoveRecordSet(const std::string& path, LONG handle) {
    auto sets = recordSets_.find(path);
    if (sets != recordSets_.end()) {
        sets->second.erase(handle);
    }
}

void OpenLogs::DropOwner(const void* owner) {
    for (auto& [path, sets] : recordSets_) {
        for (auto it = sets.begin(); it != sets.end();) {
            it = it->second.owner == owner ? sets.erase(it) : std::next(it);
        }
    }
}

} // namespace daowriter

// An ID table: an ordered set of 32-bit ids with a scan position, safe to use from several threads.
#pragma once
#include "handle_table.h"
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace notesrt {

class IdTable {
  public:
    bool Insert(DWORD id);
    bool Erase(DWORD id);
    void Clear();
    void InsertSorted(const std::vector<DWORD>& ids);
    void EraseAll(const IdTable& other);
    bool Contains(DWORD id) const;
    DWORD Count() const;
    // The lowest id above after (or the lowest at all), if any.
    std::optional<DWORD> Next(std::optional<DWORD> after) const;
    // IDScan: from the start when first is set, else past the id returned last.
    std::optional<DWORD> Scan(bool first);
    std::vector<DWORD> Ids() const;

  private:
    mutable std::mutex mutex_;
    std::set<DWORD> ids_;
    std::optional<DWORD> scanned_;
    bool scanEnded_ = true;
};

HandleTable<IdTable>& IdTableHandles();

} // namespace notesrt

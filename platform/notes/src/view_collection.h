// A view's collection: the selected documents with their sorted column texts, in view order.
#pragma once
#include "handle_table.h"
#include "notesrt/nsfdata.h"
#include <string>
#include <vector>

namespace notesrt::store {

struct ViewEntry {
    NOTEID id;
    std::vector<std::string> keys;
};

struct ViewDefinition {
    std::string formula;
    bool categorized = false;
    std::vector<std::string> sortColumns;
};

class Collection {
  public:
    // A categorised collection puts a category entry (NOTEID_CATEGORY and its number) before each run
    // of documents whose leading column is equal without regard to case.
    explicit Collection(std::vector<ViewEntry> entries, bool categorized = false);
    const std::vector<ViewEntry>& Entries() const { return entries_; }
    // 0-based index of the first document entry whose leading keys equal these, and the matches that
    // follow; category entries are never matched.
    bool Find(const std::vector<std::string>& keys, bool caseInsensitive, size_t* first, size_t* count) const;

  private:
    std::vector<ViewEntry> entries_;
    size_t keyCount_ = 0; // the number of keys every entry has; SIZE_MAX when they differ
};

HandleTable<Collection>& CollectionHandles();
// Compares column texts without regard to case.
int CompareKey(const std::string& a, const std::string& b);

} // namespace notesrt::store

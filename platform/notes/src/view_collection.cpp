// Sorting and key lookup of view collections.
#include "view_collection.h"
#include <algorithm>
#include <strings.h>

namespace notesrt::store {

int CompareKey(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    if (int c = strncasecmp(a.data(), b.data(), n); c != 0) {
        return c;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

Collection::Collection(std::vector<ViewEntry> entries) : entries_(std::move(entries)) {
    std::stable_sort(entries_.begin(), entries_.end(), [](const ViewEntry& x, const ViewEntry& y) {
        // Entries equal without regard to case stay together, so that a key finds them in one run.
        for (size_t i = 0; i < x.keys.size() && i < y.keys.size(); ++i) {
            if (int c = CompareKey(x.keys[i], y.keys[i]); c != 0) {
                return c < 0;
            }
        }
        if (x.keys != y.keys) {
            return x.keys < y.keys;
        }
        return x.id < y.id;
    });
}

bool Collection::Find(const std::vector<std::string>& keys, bool caseInsensitive, size_t* first,
                      size_t* count) const {
    auto matches = [&](const ViewEntry& e) {
        if (e.keys.size() < keys.size()) {
            return false;
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            const std::string& a = e.keys[i];
            const std::string& b = keys[i];
            bool equal = caseInsensitive
                             ? a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0
                             : a == b;
            if (!equal) {
                return false;
            }
        }
        return true;
    };
    auto it = std::find_if(entries_.begin(), entries_.end(), matches);
    if (it == entries_.end()) {
        return false;
    }
    auto end = std::find_if_not(it, entries_.end(), matches);
    *first = static_cast<size_t>(it - entries_.begin());
    *count = static_cast<size_t>(end - it);
    return true;
}

HandleTable<Collection>& CollectionHandles() {
    static HandleTable<Collection> table(0, 0xFFFF);
    return table;
}

} // namespace notesrt::store

// Sorting and key lookup of view collections.
#include "view_collection.h"
#include <algorithm>
#include <cstdint>
#include <strings.h>

namespace notesrt::store {

// Keeps view entries in an order that lets a key be found by halving, and puts category entries in
// front of groups. The comparison here ignores case and puts a shorter text before a longer one
// that starts with it, "Ann" before "anna". The constructor sorts by it and Find searches by it,
// so both must keep using the same rule. A finished collection no longer changes; collections are
// shared through one handle table.
int CompareKey(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    if (int c = strncasecmp(a.data(), b.data(), n); c != 0) {
        return c;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

Collection::Collection(std::vector<ViewEntry> entries, bool categorized) : entries_(std::move(entries)) {
    std::stable_sort(entries_.begin(), entries_.end(), [](const ViewEntry& x, const ViewEntry& y) {
        // Entries equal without regard to case stay together, so that a key finds them in one run.
        for (size_t i = 0; i < x.keys.size() && i < y.keys.size(); ++i) {
            if (int c = CompareKey(x.keys[i], y.keys[i]); c != 0) {
                return c < 0;
            }
        }
        // Texts that differ only in case are ordered by their bytes, "ANN" before "Ann" before
        // "ann", and the note id settles full ties.
        if (x.keys != y.keys) {
            return x.keys < y.keys;
        }
        return x.id < y.id;
    });
    if (categorized) {
        std::vector<ViewEntry> withCategories;
        withCategories.reserve(entries_.size() * 2);
        DWORD category = 0;
        for (ViewEntry& e : entries_) {
            const std::string leading = e.keys.empty() ? std::string() : e.keys.front();
            // A new category starts when the leading text differs from that of the last entry
            // added, and takes its first document's spelling: "Ann", "ann", "Bob" become category
            // 1 "Ann", two documents, category 2 "Bob" and one document.
            if (withCategories.empty() ||
                CompareKey(withCategories.back().keys.empty() ? std::string()
                                                              : withCategories.back().keys.front(),
                           leading) != 0) {
                withCategories.push_back(ViewEntry{NOTEID_CATEGORY | ++category, {leading}});
            }
            withCategories.push_back(std::move(e));
        }
        entries_ = std::move(withCategories);
    }
    // Counted after the categories went in. Those have a single key, so a categorised collection
    // of two-column entries gets SIZE_MAX and Find scans it from the start.
    keyCount_ = entries_.empty() ? 0 : entries_.front().keys.size();
    for (const ViewEntry& e : entries_) {
        if (e.keys.size() != keyCount_) {
            keyCount_ = SIZE_MAX;
            break;
        }
    }
}

bool Collection::Find(const std::vector<std::string>& keys, bool caseInsensitive, size_t* first,
                      size_t* count) const {
    auto matches = [&](const ViewEntry& e) {
        if ((e.id & NOTEID_CATEGORY) != 0 || e.keys.size() < keys.size()) {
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
    // With every entry holding all columns, the entries equal to the keys without regard to case are
    // one run of the sorted order: find it by halving, then look for the matches inside it.
    auto from = entries_.begin();
    auto to = entries_.end();
    // The size check also keeps the index used in before and after within each entry's keys.
    // Otherwise the whole list is scanned, and more keys than an entry has simply match nothing.
    if (keyCount_ != SIZE_MAX && keys.size() <= keyCount_) {
        auto before = [&](const ViewEntry& e, const std::vector<std::string>& k) {
            for (size_t i = 0; i < k.size(); ++i) {
                if (int c = CompareKey(e.keys[i], k[i]); c != 0) {
                    return c < 0;
                }
            }
            return false;
        };
        auto after = [&](const std::vector<std::string>& k, const ViewEntry& e) {
            for (size_t i = 0; i < k.size(); ++i) {
                if (int c = CompareKey(k[i], e.keys[i]); c != 0) {
                    return c < 0;
                }
            }
            return false;
        };
        // For "Ann", "ann", "Bob" and the key "ann" the run is indexes 0 and 1; a case-sensitive
        // search then finds only index 1, one match.
        from = std::lower_bound(entries_.begin(), entries_.end(), keys, before);
        to = std::upper_bound(from, entries_.end(), keys, after);
    }
    auto it = std::find_if(from, to, matches);
    if (it == to) {
        return false;
    }
    // Counting stops at the first entry that does not match.
    auto end = std::find_if_not(it, to, matches);
    *first = static_cast<size_t>(it - entries_.begin());
    *count = static_cast<size_t>(end - it);
    return true;
}

HandleTable<Collection>& CollectionHandles() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static HandleTable<Collection>& table = *new HandleTable<Collection>(0, 0xFFFF);
    return table;
}

} // namespace notesrt::store

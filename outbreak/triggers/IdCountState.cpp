// Id trigger counts and their counter file: a 12-byte header (count, limit, bucketCount), then per
// entry, newest first, the key's byte length, the current index, the buckets and the key.
#include "IdCountState.h"
#include <cstdio>
#include <cstring>
#include <numeric>

namespace {

// Counts hits per key in rings of buckets and carries those counts to and from a counter file. A
// hit moves its entry to the front of m_entries, so the list runs from newest to oldest, and
// m_index keeps iterators into it that hold because list nodes do not move. Pruning works from the
// back, while a step opens the next bucket of a ring and lets its oldest count expire. List and
// index must change together, under the caller's lock.
constexpr DWORD kMaxStoredKeyChars = 2047;

bool ReadDword(FILE* file, DWORD& value) {
    return std::fread(&value, sizeof value, 1, file) == 1;
}

} // namespace

DWORD IdCountEntry::Total() const {
    return std::accumulate(buckets.begin(), buckets.end(), DWORD{0});
}

void IdCountState::Hit(std::u16string key, DWORD now) {
    // The cut comes before the lookup, so two keys that agree in their first 511 units share one
    // entry.
    if (key.size() > kIdMaxKey)
        key.resize(kIdMaxKey);
    auto found = m_index.find(key);
    if (found == m_index.end()) {
        m_entries.push_front(IdCountEntry{key, now, 0, std::vector<DWORD>(m_bucketCount, 0)});
        m_index.emplace(std::move(key), m_entries.begin());
    } else {
        // splice relinks the node without copying it, so the iterator held in m_index stays valid.
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        m_entries.front().lastHit = now;
    }
    IdCountEntry& entry = m_entries.front();
    if (!entry.buckets.empty())
        ++entry.buckets[entry.current];
    Prune(now, &entry);
}

// Drops from the oldest end the entries idle longer than half the window in minutes and below half
// the limit, up to the first that is not.
void IdCountState::Prune(DWORD now, const IdCountEntry* justHit) {
    // With 60 buckets and a limit of 100, the oldest entry goes once it has been idle for 31
    // minutes with a total of 49 or less. The entry just hit stays in any case.
    while (!m_entries.empty() && &m_entries.back() != justHit) {
        const IdCountEntry& oldest = m_entries.back();
        DWORD idleMinutes = (now - oldest.lastHit) / 60000;
        if (!(idleMinutes > m_bucketCount / 2 && oldest.Total() < m_limit / 2))
            break;
        // The index entry goes first, since its key is read from the node that pop_back destroys.
        m_index.erase(oldest.key);
        m_entries.pop_back();
    }
}

const IdCountEntry* IdCountState::NewestOverLimit() const {
    for (const IdCountEntry& entry : m_entries)
        if (entry.Total() >= m_limit)
            return &entry;
    return nullptr;
}

void IdCountState::StepAll() {
    for (IdCountEntry& entry : m_entries) {
        if (entry.buckets.empty())
            continue;
        // With 5 buckets, current goes from 4 back to 0. The count found there is the oldest in
        // the window, so it is cleared before new hits land in it.
        entry.current = (entry.current + 1) % static_cast<DWORD>(entry.buckets.size());
        entry.buckets[entry.current] = 0;
    }
}

void IdCountState::ResetAll() {
    for (IdCountEntry& entry : m_entries)
        std::fill(entry.buckets.begin(), entry.buckets.end(), 0);
}

bool IdCountState::Save(const std::string& dir, DWORD now) {
    FILE* file = std::fopen((dir + "/" + m_baseName + ".lst").c_str(), "wb");
    if (file == nullptr)
        return false;
    DWORD header[3] = {static_cast<DWORD>(m_entries.size()), m_limit, m_bucketCount};
    bool ok = std::fwrite(header, sizeof header, 1, file) == 1;
    for (const IdCountEntry& entry : m_entries) {
        DWORD head[2] = {static_cast<DWORD>(2 * entry.key.size()), entry.current};
        ok = ok && std::fwrite(head, sizeof head, 1, file) == 1 &&
             std::fwrite(entry.buckets.data(), sizeof(DWORD), entry.buckets.size(), file) ==
                 entry.buckets.size() &&
             std::fwrite(entry.key.data(), 2, entry.key.size(), file) == entry.key.size();
    }
    // fclose runs even after a failed write, and its own result counts too, because buffered data
    // may fail to be written only at this point.
    ok = std::fclose(file) == 0 && ok;
    if (ok)
        m_lastSave = now;
    return ok;
}

bool IdCountState::Restore(const std::string& path, DWORD now, DWORD ageMinutes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    DWORD count = 0, limit = 0, bucketCount = 0;
    bool ok = ReadDword(file, count) && ReadDword(file, limit) && ReadDword(file, bucketCount);
    if (!ok || bucketCount != m_bucketCount || ageMinutes >= m_bucketCount) {
        std::fclose(file);
        return false; // does not qualify: left as it is
    }
    std::list<IdCountEntry> loaded;
    for (DWORD i = 0; ok && i < count; ++i) {
        IdCountEntry entry;
        DWORD keyBytes = 0;
        ok = ReadDword(file, keyBytes) && ReadDword(file, entry.current) && keyBytes % 2 == 0 &&
             keyBytes / 2 <= kMaxStoredKeyChars && entry.current < bucketCount;
        if (!ok)
            break;
        entry.buckets.resize(bucketCount);
        entry.key.resize(keyBytes / 2);
        // The stored key is read in full before it is cut, so that the next entry is read from its
        // true start.
        ok = std::fread(entry.buckets.data(), sizeof(DWORD), bucketCount, file) == bucketCount &&
             std::fread(entry.key.data(), 2, entry.key.size(), file) == entry.key.size();
        if (entry.key.size() > kIdMaxKey)
            entry.key.resize(kIdMaxKey);
        // The file holds no hit times, so the idle time Prune measures starts again at the
        // restore.
        entry.lastHit = now;
        loaded.push_back(std::move(entry));
    }
    ok = ok && std::fgetc(file) == EOF;
    std::fclose(file);
    if (!ok)
        return false; // damaged: nothing taken, and the file stays for a look
    m_entries = std::move(loaded);
    m_index.clear();
    // Cutting long keys can make two of them equal. The list is newest first, so the later one
    // found is the older and is dropped.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!m_index.emplace(it->key, it).second)
            it = m_entries.erase(it); // a key twice: the newer one counts
        else
            ++it;
    }
    m_limit = limit;
    // A file 2 minutes old in a window of 5 buckets loses its two oldest buckets and keeps three.
    for (DWORD m = 0; m < ageMinutes; ++m)
        StepAll();
    std::remove(path.c_str());
    return true;
}

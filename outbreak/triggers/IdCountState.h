// The counts of one Id trigger: an entry per subject, newest hit first, each with its own window;
// an index beside the list finds a key without walking it.  Saved whole to its counter file.
#pragma once
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include "winrt/wintypes.h"

constexpr size_t kIdMaxKey = 511;

struct IdCountEntry {
    std::u16string key;
    DWORD lastHit = 0;
    DWORD current = 0;
    std::vector<DWORD> buckets;
    DWORD Total() const;
};

class IdCountState {
  public:
    IdCountState(DWORD limit, DWORD bucketCount) : m_limit(limit), m_bucketCount(bucketCount) {}

    std::mutex& Lock() { return m_lock; }
    // The rest is called under Lock().
    void Hit(std::u16string key, DWORD now);
    // The newest entry whose total reaches the limit, or null.
    const IdCountEntry* NewestOverLimit() const;
    void StepAll();
    void ResetAll();
    size_t Count() const { return m_entries.size(); }
    const std::list<IdCountEntry>& Entries() const { return m_entries; }

    DWORD Limit() const { return m_limit; }
    void SetLimit(DWORD limit) { m_limit = limit; }
    DWORD BucketCount() const { return m_bucketCount; }
    void SetBaseName(std::string baseName) { m_baseName = std::move(baseName); }
    const std::string& BaseName() const { return m_baseName; }
    DWORD LastSave() const { return m_lastSave; }

    // Writes <dir>/<base name>.lst whole; false (and lastSave unchanged) when it cannot.
    bool Save(const std::string& dir, DWORD now);
    // Takes the counts of an earlier instance's file when it qualifies (same window, younger than
    // bucketCount minutes): the file is then removed.  A damaged file is refused whole and kept.
    // ageMinutes is the file's age; false when nothing was taken.
    bool Restore(const std::string& path, DWORD now, DWORD ageMinutes);

  private:
    void Prune(DWORD now, const IdCountEntry* justHit);

    std::mutex m_lock;
    std::list<IdCountEntry> m_entries;
    std::unordered_map<std::u16string, std::list<IdCountEntry>::iterator> m_index;
    std::string m_baseName;
    DWORD m_limit;
    DWORD m_bucketCount;
    DWORD m_lastSave = 0;
};

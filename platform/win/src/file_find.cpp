// FindFirstFile/FindNextFile/FindClose: a search reads its directory once, sorted, and hands the
// matching entries out one by one.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>
#include "file_attributes.h"
#include "file_match.h"
#include "file_path.h"
#include "file_text.h"
#include "winrt/fileapi.h"
#include "keep_forever.h"

namespace {

// A search is a snapshot: FindFirst translates the pattern, Collect reads and stats the
// directory's matches into a vector of these entries, and the finished Search goes into a
// process-wide table under its own address. FindNext looks the handle up there and copies out the
// next entry, so files created or removed in the meantime do not change the results. The W and A
// calls share the templates and differ in the Fill overload that writes the names. A search lives
// until FindClose takes it out of the table.
struct FoundEntry {
    std::string name;
    std::string shortName; // empty when the name is a short name already
    DWORD attributes = 0;
    uint64_t size = 0;
    FILETIME created{}, accessed{}, written{};
};

struct Search {
    std::vector<FoundEntry> entries;
    // Index of the entry FindNext hands out; FindFirst sets it to 1, having delivered entry 0
    // itself.
    size_t next = 0;
};

// The process's open searches; a handle is the address of its search.
class SearchTable {
  public:
    HANDLE Add(std::unique_ptr<Search> search) {
        std::lock_guard lock(mutex_);
        // The address must be read before the move below empties `search`. It stays right as a key
        // because the map takes over the pointer and the Search itself does not move.
        HANDLE handle = search.get();
        searches_.emplace(handle, std::move(search));
        return handle;
    }
    // Runs `use` on the search under the table's lock; false for an unknown handle.
    template <typename F> bool With(HANDLE handle, F&& use) {
        std::lock_guard lock(mutex_);
        auto it = searches_.find(handle);
        if (it == searches_.end())
            return false;
        // The mutex is not recursive, so `use` must not call back into the table. Holding it keeps
        // FindClose on another thread from destroying the search midway, and gives two threads on
        // one handle different entries.
        use(*it->second);
        return true;
    }
    bool Remove(HANDLE handle) {
        std::lock_guard lock(mutex_);
        return searches_.erase(handle) > 0;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<HANDLE, std::unique_ptr<Search>> searches_;
};

SearchTable& Searches() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static SearchTable& table = *winrt::KeepForever(new SearchTable);
    return table;
}

bool IsDots(const std::string& name) {
    return name == "." || name == "..";
}

// Reads the entries of `dir` that match `pattern`; false with the last error set on failure.
bool Collect(const std::string& dir, const std::string& pattern, std::vector<FoundEntry>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        int error = errno;
        // ENOENT here means that the directory is missing, not a file in it, hence the path error.
        SetLastError(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : winrt::path::ErrorFromErrno(error));
        return false;
    }
    bool isRoot = dir == "/";
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (isRoot && IsDots(name))
            continue;
        if (winrt::file::MatchesPattern(pattern, name))
            names.push_back(std::move(name));
    }
    closedir(d);

    std::vector<std::pair<std::string, std::string>> keyed; // folded name, name
    keyed.reserve(names.size());
    // The dot entries get keys of NUL bytes, one for "." and two for "..", so they sort ahead of
    // all other names, and in that order. std::move is only a cast, so Fold still reads the intact
    // name.
    for (std::string& name : names)
        keyed.emplace_back(IsDots(name) ? std::string(name.size(), '\0') : winrt::text::Fold(name),
                           std::move(name));
    // Names that fold to the same key are ordered by their own bytes, which keeps the result
    // independent of readdir's order.
    std::sort(keyed.begin(), keyed.end());

    // Counts the names sharing a first-choice short name: two long names with the same one get
    // ordinals 1 and 2. This runs after the sort so that the numbering follows the sorted order.
    std::map<std::string, unsigned> shortNamesUsed;
    for (auto& [folded, name] : keyed) {
        FoundEntry entry;
        std::string full = dir == "/" ? "/" + name : dir + "/" + name;
        struct stat st;
        // stat describes a link's target; for a dangling link it fails and lstat describes the
        // link itself.
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0)
            continue; // vanished since readdir
        entry.attributes = winrt::file::AttributesOf(st);
        entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        // struct stat has no creation time, so the modification time is reported for both.
        entry.created = winrt::file::ToFileTime(st.st_mtim);
        entry.accessed = winrt::file::ToFileTime(st.st_atim);
        entry.written = winrt::file::ToFileTime(st.st_mtim);
        if (!winrt::file::IsShortName(name)) {
            unsigned ordinal = ++shortNamesUsed[winrt::file::MakeShortName(name, 1)];
            entry.shortName = winrt::file::MakeShortName(name, ordinal);
        }
        entry.name = std::move(name);
        out->push_back(std::move(entry));
    }
    return true;
}

template <typename Data> void FillCommon(const FoundEntry& e, Data* data) {
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = e.attributes;
    data->ftCreationTime = e.created;
    data->ftLastAccessTime = e.accessed;
    data->ftLastWriteTime = e.written;
    // A size of 5 GiB, 0x140000000, becomes high 1 and low 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFFu);
}

void Fill(const FoundEntry& e, WIN32_FIND_DATAW* data) {
    FillCommon(e, data);
    winrt::text::CopyOut(winrt::text::ToUtf16(e.name), data->cFileName, MAX_PATH);
    winrt::text::CopyOut(winrt::text::ToUtf16(e.shortName), data->cAlternateFileName, 14);
}

void Fill(const FoundEntry& e, WIN32_FIND_DATAA* data) {
    FillCommon(e, data);
    winrt::text::CopyOut(e.name, data->cFileName, MAX_PATH);
    winrt::text::CopyOut(e.shortName, data->cAlternateFileName, 14);
}

template <typename Data> HANDLE FindFirst(const std::string& windowsPattern, Data* data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string pattern;
    DWORD error = 0;
    if (!winrt::path::ToLinux(windowsPattern, &pattern, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (pattern.back() == '/') {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    size_t slash = pattern.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
    std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    // Wildcards are accepted in the last component only, since a single directory is read.
    if (winrt::file::HasWildcards(dir)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_unique<Search>();
    if (!Collect(winrt::path::ResolveNoCase(dir), last, &search->entries))
        return INVALID_HANDLE_VALUE;
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The search is not in the table yet, so no other thread can reach it and no lock is needed.
    Fill(search->entries[0], data);
    search->next = 1;
    SetLastError(ERROR_SUCCESS);
    return Searches().Add(std::move(search));
}

template <typename Data> BOOL FindNext(HANDLE handle, Data* data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BOOL result = FALSE;
    bool known = Searches().With(handle, [&](Search& search) {
        // At the end `next` stays put, so further calls give the same error. The handle still
        // counts as known, which keeps ERROR_INVALID_HANDLE from replacing it.
        if (search.next >= search.entries.size()) {
            SetLastError(ERROR_NO_MORE_FILES);
            return;
        }
        Fill(search.entries[search.next++], data);
        result = TRUE;
    });
    if (!known)
        SetLastError(ERROR_INVALID_HANDLE);
    return result;
}

} // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (!pattern) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return FindFirst(winrt::text::ToUtf8(pattern), data);
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
    if (!pattern) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return FindFirst(std::string(pattern), data);
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data) {
    return FindNext(search, data);
}
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data) {
    return FindNext(search, data);
}

BOOL FindClose(HANDLE search) {
    if (!Searches().Remove(search)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

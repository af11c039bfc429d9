// Global atoms: a text file under the root, one atom a line ("<atom> <references> <UTF-8 name>"),
// read and rewritten under an exclusive lock so that every process of the root sees one table.
#include "file_text.h"
#include "root.h"
#include "winrt/atoms.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Gives names 16-bit numbers that processes of one root share, and counts the references to each.
// A call that needs the table builds a Table, which opens and locks the file and parses it into a
// map; the call then searches or changes the map, and Save writes changes back before the
// destructor closes the file and so ends the lock. Names of the form "#n" never reach the file, as
// their number is the atom itself. The narrow functions differ only in converting text on the way
// in or out.
constexpr ATOM kFirstStringAtom = 0xC000;
constexpr size_t kMaxName = 255;

struct Entry {
    unsigned references = 0;
    std::u16string name;
};

// The "#n" form; nullopt when the name is no integer atom, 0 when it is one out of range.
std::optional<ATOM> IntegerAtom(std::u16string_view name) {
    if (name.size() < 2 || name[0] != u'#')
        return std::nullopt;
    unsigned long value = 0;
    for (char16_t c : name.substr(1)) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Testing after each digit keeps value too small to overflow: "#49151" passes as 0xBFFF,
        // while "#49152" reaches 0xC000 at its last digit and gives 0.
        if (value >= kFirstStringAtom)
            return ATOM{0};
    }
    // "#0" also yields 0, so Add rejects it like a number out of range.
    return static_cast<ATOM>(value);
}

// The table, locked while the object lives; Save rewrites it.
class Table {
  public:
    Table() {
        std::string root = winrt::Root();
        if (root.empty())
            return;
        m_path = root + "/atoms";
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return;
        // Waits for any other holder; a signal only restarts the wait. The lock belongs to the
        // open file, so a second Table made by a thread that still has one would wait on itself
        // forever.
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        Load();
    }
    ~Table() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    bool Ok() const { return m_fd >= 0; }
    std::map<ATOM, Entry>& Entries() { return m_entries; }

    // The stored spelling is the one first added: a later name that EqualNoCase matches gets the
    // same atom and leaves the entry's text alone.
    std::optional<ATOM> Find(std::u16string_view name) const {
        std::string key = winrt::text::ToUtf8(name);
        for (const auto& [atom, entry] : m_entries)
            if (winrt::text::EqualNoCase(winrt::text::ToUtf8(entry.name), key))
                return atom;
        return std::nullopt;
    }
    // The lowest free string atom; 0 when the table is full.
    ATOM Free() const {
        ATOM next = kFirstStringAtom;
        for (const auto& [atom, entry] : m_entries) {
            // The map runs in ascending order and Load admits no atom below 0xC000, so the first
            // mismatch is a gap: with 0xC000, 0xC001 and 0xC003 taken, next stops at 0xC002.
            if (atom != next)
                break;
            if (next == 0xFFFF)
                return 0;
            ++next;
        }
        return next;
    }

    // Rewrites the file in place, so that processes waiting for the lock wait on the same file
    // that gets the new text. Needs Ok().
    bool Save() {
        std::string text;
        for (const auto& [atom, entry] : m_entries)
            text += std::to_string(atom) + " " + std::to_string(entry.references) + " " +
                    winrt::text::ToUtf8(entry.name) + "\n";
        // Load left the offset at the old end and truncating does not move it; without the seek
        // the new text would follow a run of zero bytes.
        if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
            return false;
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

  private:
    void Load() {
        std::string text;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            char* end = nullptr;
            unsigned long atom = std::strtoul(line.c_str(), &end, 10);
            unsigned long references = std::strtoul(end, &end, 10);
            // For "49152 2 My App" the two conversions leave end at the space before "My", so the
            // name keeps its inner space. A line that fails this test stays out of the map and so
            // vanishes at the next Save.
            if (atom < kFirstStringAtom || atom > 0xFFFF || references == 0 || *end != ' ')
                continue;
            m_entries[static_cast<ATOM>(atom)] = {static_cast<unsigned>(references),
                                                  winrt::text::ToUtf16(end + 1)};
        }
    }

    std::string m_path;
    int m_fd = -1;
    std::map<ATOM, Entry> m_entries;
};

std::u16string Text(LPCWSTR name) {
    return std::u16string(reinterpret_cast<const char16_t*>(name));
}

// Serves both adding and finding; without addReference nothing is written. 0 means failure, with
// the last error set.
ATOM Add(LPCWSTR name, bool addReference) {
    if (name == nullptr || *name == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text = Text(name);
    if (std::optional<ATOM> integer = IntegerAtom(text)) {
        if (*integer == 0)
            SetLastError(ERROR_INVALID_PARAMETER);
        return *integer;
    }
    if (text.size() > kMaxName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Table table;
    if (!table.Ok()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (std::optional<ATOM> atom = table.Find(text)) {
        if (!addReference)
            return *atom;
        ++table.Entries()[*atom].references;
        if (!table.Save()) {
            SetLastError(ERROR_WRITE_FAULT);
            return 0;
        }
        return *atom;
    }
    if (!addReference) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    ATOM atom = table.Free();
    if (atom == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    table.Entries()[atom] = {1, text};
    if (!table.Save()) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    return atom;
}

// The atom's name; false with the last error set when there is none.
bool NameOf(ATOM atom, std::u16string* name) {
    if (atom != 0 && atom < kFirstStringAtom) {
        *name = winrt::text::ToUtf16("#" + std::to_string(atom));
        return true;
    }
    Table table;
    auto it = table.Entries().find(atom);
    if (!table.Ok() || it == table.Entries().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *name = it->second.name;
    return true;
}

} // namespace

ATOM GlobalAddAtomW(LPCWSTR name) {
    return Add(name, true);
}

ATOM GlobalAddAtomA(LPCSTR name) {
    if (name == nullptr)
        return Add(nullptr, true);
    std::u16string wide = winrt::text::ToUtf16(name);
    return Add(reinterpret_cast<LPCWSTR>(wide.c_str()), true);
}

ATOM GlobalFindAtomW(LPCWSTR name) {
    return Add(name, false);
}

namespace {

// The name cut to the buffer (size - 1 units and a terminator); the units copied.
template <class Char, class Text>
UINT CopyName(ATOM atom, Char* buffer, int size, Text (*convert)(std::u16string_view)) {
    if (buffer == nullptr || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name;
    if (!NameOf(atom, &name))
        return 0;
    Text text = convert(name);
    // One unit is kept for the terminator: size 5 and the name "Window" give "Wind" and a result
    // of 4. Units are bytes in the narrow case.
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n * sizeof(Char));
    buffer[n] = 0;
    return static_cast<UINT>(n);
}

std::u16string Same(std::u16string_view text) {
    return std::u16string(text);
}

std::string Narrow(std::u16string_view text) {
    return winrt::text::ToUtf8(text);
}

} // namespace

UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size) {
    return CopyName(atom, buffer, size, Same);
}

UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size) {
    return CopyName(atom, buffer, size, Narrow);
}

// Unlike Add, returns 0 on success and the atom itself on failure.
ATOM GlobalDeleteAtom(ATOM atom) {
    if (atom != 0 && atom < kFirstStringAtom)
        return 0;
    Table table;
    auto it = table.Entries().find(atom);
    if (!table.Ok() || it == table.Entries().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return atom;
    }
    // At zero the entry goes, and Free may give its number to another name.
    if (--it->second.references == 0)
        table.Entries().erase(it);
    if (!table.Save()) {
        SetLastError(ERROR_WRITE_FAULT);
        return atom;
    }
    return 0;
}

// The INI text model of both builds.
#include "CIniFile.h"

#include "plutf/utf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Keeps an INI file as a doubly linked list of entries, with the entries of one section side by
// side, and moves it between disk and memory. Load decodes the whole text before it clears the old
// list; Parse then passes new entries to Insert, which owns them and links them behind their
// section's last entry. Maps by exact and by ASCII-folded section name lead lookups to a run,
// whose key indexes are built on first use. SaveAs walks the list to rebuild the text. Entry
// pointers handed out become invalid after Clear, and so after a successful Load.
std::string PathOf(const std::string& name) {
    return name;
}
std::string PathOf(const std::u16string& name) {
    // The file calls below take byte paths, so a UTF-16 name is turned into UTF-8 first.
    return plutf::Utf8FromUtf16(name);
}

// The file's bytes (at most its size at the time of asking); false for a missing, unreadable or
// empty file.  Opened for reading only, so that a read-only file loads.
bool ReadBytes(const std::string& path, size_t skip, std::string* bytes) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || st.st_size <= 0) {
        return false;
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bytes->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = fread(bytes->data(), 1, bytes->size(), file);
    fclose(file);
    // The file may have shrunk since stat, so the buffer is cut to what was really read.
    bytes->resize(got);
    if (skip > 0) {
        bytes->erase(0, std::min(skip, bytes->size()));
    }
    // This counts the bytes before the skip: a file holding just a two-byte mark gives true with
    // empty bytes, and ReadText then rejects the empty text.
    return got > 0;
}

// Strict UTF-8 to UTF-16: an ill-formed text cannot be converted.
bool WideFromNative(std::string_view in, std::u16string* out) {
    out->clear();
    while (!in.empty()) {
        char32_t cp;
        size_t used = plutf::DecodeUtf8(in, &cp);
        if (used == 0) {
            return false;
        }
        plutf::AppendUtf16(*out, cp);
        in.remove_prefix(used);
    }
    return true;
}

// UTF-16 to UTF-8; a lone surrogate cannot be converted.
bool NativeFromWide(std::u16string_view in, std::string* out) {
    out->clear();
    while (!in.empty()) {
        size_t units;
        char32_t cp = plutf::DecodeUtf16(in, &units);
        if (plutf::IsSurrogate(cp)) {
            return false;
        }
        plutf::AppendUtf8(*out, cp);
        in.remove_prefix(units);
    }
    return true;
}

// Writes bytes to a temporary file beside path and renames it over path: a crash or a full disk
// leaves the old file whole.  A file that exists keeps its permissions.
bool WriteReplacing(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the X's inside temp, so temp names the real file for the later rename and
    // unlink. Being in the same directory keeps it on the same file system, which rename needs.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // mkstemp creates the file for its owner alone, so the mode of the old file, or 0644 for a new
    // one, has to be set explicitly.
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ok = false;
        } else {
            // write may take less than asked: if 4 of 10 bytes go out, the next round starts at
            // offset 4 with 6 left.
            done += static_cast<size_t>(n);
        }
    }
    // The data is flushed before the rename, so that the final name does not come to point at
    // content still waiting to be written.
    ok = ok && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even when an earlier
    // step failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
    }
    return ok;
}

template <class Char> std::basic_string<Char> Lit(const char* ascii) {
    std::basic_string<Char> out;
    for (; *ascii; ++ascii) {
        out += static_cast<Char>(*ascii);
    }
    return out;
}

} // namespace

template <class Char> TIniEntry<Char> TIniEntry<Char>::Comment(const String& section, const String& line) {
    TIniEntry entry;
    entry.kind = IniEntryKind::Comment;
    entry.section = section;
    // The key stays empty, and the text goes into value with its leading semicolon, so SaveAs can
    // write it back unchanged.
    entry.value = line;
    return entry;
}

template <class Char> TIniEntry<Char> TIniEntry<Char>::Blank(const String& section) {
    TIniEntry entry;
    entry.kind = IniEntryKind::Blank;
    entry.section = section;
    return entry;
}

// Changes A to Z and nothing else, so names differing in the case of a non-ASCII letter stay
// different. The result does not depend on the locale.
template <class Char> typename TIniFile<Char>::String TIniFile<Char>::Fold(const String& text) {
    String folded = text;
    for (Char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<Char>(c - 'A' + 'a');
        }
    }
    return folded;
}

template <class Char> void TIniFile<Char>::Index(const Run& run, Entry* entry) {
    // try_emplace leaves an existing element alone, so the first of several equal keys wins as
    // long as entries are indexed in list order. Comment and blank entries are indexed too, under
    // their empty key. The key of an indexed entry must not change, because the maps would still
    // hold the old one.
    run.exact.try_emplace(entry->key, entry);
    run.folded.try_emplace(Fold(entry->key), entry);
}

template <class Char> const typename TIniFile<Char>::Run& TIniFile<Char>::Indexed(const Run& run) {
    if (!run.indexed) {
        // A run has at least one entry, because Insert creates it together with its first. The
        // loop stops at run.last rather than at null, since the next section's entries follow in
        // the same list.
        for (Entry* entry = run.first;; entry = entry->next) {
            Index(run, entry);
            if (entry == run.last) {
                break;
            }
        }
        run.indexed = true;
    }
    return run;
}

template <class Char> void TIniFile<Char>::Clear() {
    for (Entry* entry = m_pFirst; entry != nullptr;) {
        Entry* next = entry->next;
        delete entry;
        entry = next;
    }
    m_pFirst = m_pLast = nullptr;
    // Both maps hold pointers to the entries just deleted or to runs, so they must be emptied with
    // the list. The file name and the Unicode flag are kept.
    m_runs.clear();
    m_foldedRuns.clear();
}

// Takes ownership of copy, whose links must still be null. A null pointer is a failed allocation
// in AddEntry and gives false with the list unchanged.
template <class Char> bool TIniFile<Char>::Insert(Entry* copy) {
    if (copy == nullptr) {
        return false;
    }
    auto run = m_runs.find(copy->section);
    if (run == m_runs.end()) {
        copy->previous = m_pLast;
        (m_pLast ? m_pLast->next : m_pFirst) = copy;
        m_pLast = copy;
        // The order is the number of runs before this one, so the first section gets 0, the second
        // 1. FindNextInSection compares these numbers.
        run = m_runs.emplace(copy->section, Run{copy, copy, m_runs.size(), false, {}, {}}).first;
        // The address of an element in an unordered_map survives rehashing, so this pointer holds
        // until Clear. Sections "Mail" and "MAIL" are two runs that share one folded list.
        m_foldedRuns[Fold(copy->section)].push_back(&run->second);
    } else {
        Entry* after = run->second.last;
        copy->previous = after;
        copy->next = after->next;
        (after->next ? after->next->previous : m_pLast) = copy;
        after->next = copy;
        run->second.last = copy;
        // An index already built must learn of the new entry; one not yet built will pick it up
        // from the list.
        if (run->second.indexed) {
            Index(run->second, copy);
        }
    }
    return true;
}

template <class Char>
typename TIniFile<Char>::String TIniFile<Char>::GetValue(const String& section, const String& key) const {
    auto run = m_runs.find(section);
    if (run == m_runs.end()) {
        return String();
    }
    const Run& indexed = Indexed(run->second);
    auto it = indexed.exact.find(key);
    // An absent key and a key with an empty value both give an empty string. Unlike FindEntry,
    // this lookup respects case.
    return it == indexed.exact.end() ? String() : it->second->GetValueText();
}

template <class Char>
typename TIniFile<Char>::Entry* TIniFile<Char>::FindEntry(const String& section, const String& key) const {
    auto runs = m_foldedRuns.find(Fold(section));
    if (runs == m_foldedRuns.end()) {
        return nullptr;
    }
    // The runs stand in list order, so the first run that holds the key holds the first entry.
    String folded = Fold(key);
    for (Run* run : runs->second) {
        const Run& indexed = Indexed(*run);
        if (auto it = indexed.folded.find(folded); it != indexed.folded.end()) {
            return it->second;
        }
    }
    return nullptr;
}

template <class Char>
typename TIniFile<Char>::Entry* TIniFile<Char>::FindNextInSection(const String& section,
                                                                  const Entry* after) const {
    if (section.empty()) {
        return nullptr;
    }
    auto run = m_runs.find(section);
    if (run == m_runs.end()) {
        return nullptr;
    }
    if (after == nullptr) {
        return run->second.first;
    }
    // Sections are contiguous, so one look at the following entry tells whether the section goes
    // on.
    if (after->section == section) {
        return after->next && after->next->section == section ? after->next : nullptr;
    }
    // From an entry of another run: the run of section comes later in the list, or not at all.
    auto own = m_runs.find(after->section);
    return own != m_runs.end() && own->second.order < run->second.order ? run->second.first : nullptr;
}

template <class Char> void TIniFile<Char>::Parse(const String& text) {
    // Lines ahead of the first header belong to the section with the empty name.
    String section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') {
            ++end;
        }
        String line = text.substr(pos, end - pos);
        pos = end;
        if (pos < text.size()) {
            // CR LF counts as one line end, so "a", CR LF, CR LF, "b" gives "a", an empty line and
            // "b".
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
        }
        bool added = true;
        if (line.empty()) {
            if constexpr (kWide) {
                added = AddEntry(Entry::Blank(section));
            }
        } else if (line[0] == '[') {
            // "[General]" becomes "General]" and then "General"; a lone "[" gives an empty name,
            // which the check keeps from pop_back. A header adds no entry, so a section without
            // entries leaves no trace in the model.
            section = line.substr(1, line.size() - 1);
            if (!section.empty()) {
                section.pop_back();
            }
        } else if (line[0] == ';') {
            if constexpr (kWide) {
                added = AddEntry(Entry::Comment(section, line));
            }
        } else {
            // The first "=" splits the line: "a=b=c" gives key "a" and value "b=c". Spaces are
            // kept on both sides. A line without "=" becomes a key with an empty value and is
            // saved with "=" added.
            size_t eq = line.find(Char('='));
            added = eq == String::npos ? AddEntry(Entry(section, line, String()))
                                       : AddEntry(Entry(section, line.substr(0, eq), line.substr(eq + 1)));
        }
        if (!added) {
            return;
        }
    }
}

template <class Char> bool TIniFile<Char>::ReadText(const std::string& path, String* text) {
    std::string bytes;
    if constexpr (kWide) {
        unsigned char mark[2] = {0, 0};
        bool unicode = false;
        if (FILE* file = fopen(path.c_str(), "rb")) {
            unicode = fread(mark, 1, 2, file) == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
            fclose(file);
        }
        // Remembered so that a later save writes the encoding that was read.
        m_bUnicode = unicode;
        if (unicode) {
            if (!ReadBytes(path, 2, &bytes)) {
                return false;
            }
            text->clear();
            for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                // The low byte comes first: 41 00 gives 0x0041. Without the unsigned casts a byte
                // above 0x7F could be sign-extended and spoil the other half. An odd last byte is
                // ignored.
                char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
                if (unit == 0) {
                    break;
                }
                *text += unit;
            }
        } else {
            if (!ReadBytes(path, 0, &bytes)) {
                return false;
            }
            // Text ends at the first zero byte, as the UTF-16 branch ends at the first zero unit.
            bytes.resize(strnlen(bytes.c_str(), bytes.size()));
            if (!WideFromNative(bytes, text)) {
                return false;
            }
        }
        return !text->empty();
    } else {
        if (!ReadBytes(path, 0, &bytes)) {
            return false;
        }
        text->assign(bytes.c_str());
        return true;
    }
}

template <class Char> bool TIniFile<Char>::Load(const String& fileName) {
    String text;
    if (fileName.empty() || !ReadText(PathOf(fileName), &text)) {
        return false;
    }
    Clear();
    m_strFileName = fileName;
    Parse(text);
    return true;
}

template <class Char> bool TIniFile<Char>::SaveAs(const String& fileName, unsigned flags) {
    if (fileName.empty()) {
        return false;
    }
    m_strFileName = fileName;
    if constexpr (kWide) {
        if (flags & kSaveUnicode) {
            // The flag stays set, so later saves without it write UTF-16 as well.
            m_bUnicode = true;
        }
    }
    if (m_pFirst == nullptr) {
        return false;
    }
    const String lineEnd = Lit<Char>("\r\n");
    String text;
    for (const Entry* entry = m_pFirst; entry != nullptr; entry = entry->next) {
        // Comparing with the previous entry is enough to place headers because Insert keeps
        // sections contiguous. The first entry is tested separately, having no predecessor.
        if (entry == m_pFirst || entry->section != entry->previous->section) {
            if (!text.empty()) {
                text += lineEnd;
            }
            text += Char('[');
            text += entry->section;
            text += Char(']');
            text += lineEnd;
        }
        // Blank entries write nothing. The empty line between sections comes from the header step
        // above, so loading and saving again does not pile up blank lines.
        if (entry->kind == IniEntryKind::Key) {
            text += entry->key;
            text += Char('=');
            text += entry->GetValueText();
            text += lineEnd;
        } else if (entry->kind == IniEntryKind::Comment) {
            text += entry->GetValueText();
            text += lineEnd;
        }
    }
    std::string bytes;
    if constexpr (kWide) {
        if (m_bUnicode) {
            // The mark FF FE is what ReadText looks for; units follow low byte first, so 0x0416 is
            // written as 16 04.
            bytes = "\xFF\xFE";
            for (char16_t unit : text) {
                bytes += static_cast<char>(unit & 0xFF);
                bytes += static_cast<char>(unit >> 8);
            }
        } else if (!NativeFromWide(text, &bytes)) {
            // Unconvertible text fails here, before the disk is touched.
            return false;
        }
    } else {
        bytes = text;
    }
    return WriteReplacing(PathOf(fileName), bytes);
}

// The member templates are defined in this source file, so the character types in use must be
// instantiated here for other sources to link.
template class TIniFile<char>;
template class TIniFile<char16_t>;
template class TIniEntry<char>;
template class TIniEntry<char16_t>;

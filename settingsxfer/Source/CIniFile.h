// The INI text model: an ordered list of entries (section, key, value) read from and written to a
// file.  The narrow build (CIniFile) keeps 8-bit texts byte for byte and holds key entries only; the
// wide build (CIniFileW) holds UTF-16 texts, comment and blank lines, and reads UTF-16 or 8-bit files.
#pragma once
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

enum class IniEntryKind { None, Key, Comment, Blank };

template <class Char> class TIniEntry {
  public:
    using String = std::basic_string<Char>;

    TIniEntry() = default;
    TIniEntry(const TIniEntry& other) { Assign(other); }
    // The links stay unset, as in a copy.
    TIniEntry(TIniEntry&& other) noexcept
        : kind(other.kind), section(std::move(other.section)), key(std::move(other.key)),
          value(other.value ? std::move(other.value) : std::optional<String>(String())) {}
    TIniEntry(const String& section, const String& key, const String& value)
        : kind(IniEntryKind::Key), section(section), key(key), value(value) {}
    // A comment entry holds its whole line; a blank entry nothing.
    static TIniEntry Comment(const String& section, const String& line);
    static TIniEntry Blank(const String& section);
    virtual ~TIniEntry() = default;
    TIniEntry& operator=(const TIniEntry& other) {
        Assign(other);
        return *this;
    }

    void SetSection(const String& text) { section = text; }
    void SetKey(const String& text) { key = text; }
    void SetValue(const String& text) {
        kind = IniEntryKind::Key;
        value = text;
    }
    String GetValueText() const {
        return (kind == IniEntryKind::Key || kind == IniEntryKind::Comment) && value ? *value : String();
    }

    TIniEntry* next = nullptr;
    TIniEntry* previous = nullptr;
    IniEntryKind kind = IniEntryKind::None;
    String section;
    String key;
    std::optional<String> value;

  private:
    // The links stay those of this entry.
    void Assign(const TIniEntry& other) {
        kind = other.kind;
        section = other.section;
        key = other.key;
        value = other.value ? *other.value : String();
    }
};

template <class Char> class TIniFile {
  public:
    using String = std::basic_string<Char>;
    using Entry = TIniEntry<Char>;
    static constexpr bool kWide = sizeof(Char) > 1;
    // SaveAs flags of the wide build.
    static constexpr unsigned kSaveUnicode = 1;

    TIniFile() = default;
    virtual ~TIniFile() { Clear(); }
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // Replaces the model by the file's content; false (model unchanged) when the file cannot be read.
    bool Load(const String& fileName);
    // Writes the whole model through a temporary file in the same directory, renamed over the old
    // one; false, and an existing file untouched, for an empty model or a failed write.
    bool SaveAs(const String& fileName, unsigned flags = 0);
    bool Save(unsigned flags = 0) { return SaveAs(m_strFileName, flags); }
    void Clear();
    // Inserts a copy after the last entry of its section, or at the end.
    bool AddEntry(const Entry& entry) { return Insert(new (std::nothrow) Entry(entry)); }
    // The same, taking over an entry the caller no longer needs.
    bool AddEntry(Entry&& entry) { return Insert(new (std::nothrow) Entry(std::move(entry))); }
    String GetValue(const String& section, const String& key) const;
    // The first entry in list order whose section and key match without regard to ASCII case.
    Entry* FindEntry(const String& section, const String& key) const;
    Entry* FindNextInSection(const String& section, const Entry* after) const;

    Entry* First() const { return m_pFirst; }
    Entry* Last() const { return m_pLast; }
    bool IsUnicode() const { return m_bUnicode; }

    String m_strFileName;

  protected:
    // Parses text into the model (after Clear); lines end at CR LF, LF or CR.
    void Parse(const String& text);

  private:
    // One section's contiguous run of entries.  Its key indexes are built on the first lookup in
    // the run and kept from then on, so runs that are only written never pay for them.
    struct Run {
        Entry* first;
        Entry* last;
        size_t order; // runs stand in the list in this order
        mutable bool indexed = false;
        mutable std::unordered_map<String, Entry*> exact;  // first entry of each key
        mutable std::unordered_map<String, Entry*> folded; // first entry of each case-folded key
    };
    bool Insert(Entry* copy);
    static String Fold(const String& text);
    static void Index(const Run& run, Entry* entry);
    static const Run& Indexed(const Run& run);
    bool ReadText(const std::string& path, String* text);

    Entry* m_pFirst = nullptr;
    Entry* m_pLast = nullptr;
    bool m_bUnicode = false;
    std::unordered_map<String, Run> m_runs;
    std::unordered_map<String, std::vector<Run*>> m_foldedRuns; // runs by case-folded section, in order
};

using CIniEntry = TIniEntry<char>;
using CIniFile = TIniFile<char>;
using CIniEntryW = TIniEntry<char16_t>;
using CIniFileW = TIniFile<char16_t>;

extern template class TIniFile<char>;
extern template class TIniFile<char16_t>;

/*
 * Builds plug-in entries from Outbreak.ini in the Windows directory. Open finds that file and
 * hands it to Load, which walks the product index and has TakeProduct turn each product's own file
 * into one entry with its triggers, actions and notifications. Item keys start with a language
 * prefix taken from m_prefix, so the language has to be set before loading; a later change does
 * not touch entries already made. Problems are reported through m_texts, and Open and Load return
 * 0 on failure.
 */
#include "outbreak/rulewizard/ObCatalog.h"
#include <cstdio>
#include <set>
#include "outbreak/rules/ObRecordText.h"
#include "winrt/fileapi.h"
#include "winrt/profile.h"
#include "winrt/registry.h"
#include "winrt/winnls.h"
#include "winrt/winuser.h"

namespace rulewiz {
namespace {

constexpr size_t kReadBuffer = 4096;

// Keeps the low 16 bits and puts one 0 in front without padding: 0x409 gives "0409" and 9 gives
// "09".
std::u16string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value & 0xffffu);
    return u"0" + std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string ReadValue(const std::u16string& section, const std::u16string& key, const std::u16string& file,
                         size_t capacity = kReadBuffer - 1) {
    std::u16string buffer(kReadBuffer, u'\0');
    // Values are read once into a fixed buffer, so at most 4095 characters arrive whatever the
    // capacity.
    DWORD n =
        GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", buffer.data(), kReadBuffer, file.c_str());
    return obrules::Cut(buffer.substr(0, n), capacity);
}

int ReadInt(const std::u16string& section, const std::u16string& key, int def, const std::u16string& file) {
    return static_cast<int>(GetPrivateProfileIntW(section.c_str(), key.c_str(), def, file.c_str()));
}

bool FileExists(const std::u16string& path) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(path.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

std::u16string Number(long n) {
    return obrules::Decimal(n);
}

// One item's keys: <prefix><key><i>, the prefix found by its name key.
class ItemReader {
  public:
    // Keeps references to the file name and the prefix, so both must outlive the reader, and a
    // prefix found by Name is seen by later readers sharing the variable.
    ItemReader(const std::u16string& file, std::u16string& prefix, int i)
        : m_file(file), m_prefix(prefix), m_i(i) {}
    // Call this before Text and Int: it may replace the prefix that they build their keys from.
    // With the prefix 0409 and i = 1, TriggerName is read from 0409TriggerName1.
    std::u16string Name(const std::u16string& key) {
        ObCatalog::ReadLocalizedName(m_prefix, key, kSection, m_file, m_i);
        return Text(key, obrules::kNameCapacity);
    }
    std::u16string Text(const std::u16string& key, size_t capacity = obrules::kNameCapacity) const {
        return ReadValue(kSection, Key(key), m_file, capacity);
    }
    int Int(const std::u16string& key, int def) const { return ReadInt(kSection, Key(key), def, m_file); }

    static constexpr const char16_t* kSection = u"PlugIn1";

  private:
    std::u16string Key(const std::u16string& key) const { return m_prefix + key + Number(m_i); }
    const std::u16string& m_file;
    std::u16string& m_prefix;
    int m_i;
};

int Count(const std::u16string& file, const std::u16string& key) {
    int n = ReadInt(ItemReader::kSection, key, 0, file);
    // A negative count is treated as zero, and the cap keeps the loops in TakeProduct from
    // offering more items than a list may hold.
    return n < 0 ? 0 : std::min(n, static_cast<int>(obrules::kMaxListItems));
}

} // namespace

void ObCatalog::SetLanguageId(unsigned languageId) {
    m_prefix = Hex(languageId);
}

void ObCatalog::SetLanguage(const std::u16string& programName) {
    DWORD id = GetUserDefaultUILanguage();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kelvara Group\\Locales", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        // Both names are tried without stopping at the first hit, so a value under the second
        // replaces the program's own. Without either, the user's interface language stays.
        for (const std::u16string& name : {programName, std::u16string(u"KVGLocale")}) {
            DWORD value = 0, size = sizeof value, type = 0;
            if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                                 &size) == ERROR_SUCCESS)
                id = value;
        }
        RegCloseKey(key);
    }
    SetLanguageId(id);
}

void ObCatalog::ReadLocalizedName(std::u16string& prefix, const std::u16string& key,
                                  const std::u16string& section, const std::u16string& file, int i) {
    auto present = [&](const std::u16string& p) {
        return !ReadValue(section, p + key + Number(i), file).empty();
    };
    if (present(prefix))
        return;
    unsigned long id = GetUserDefaultLangID();
    if (!prefix.empty()) {
        std::string digits(prefix.begin(), prefix.end());
        char* end = nullptr;
        unsigned long parsed = std::strtoul(digits.c_str(), &end, 16);
        // The whole prefix must parse as hexadecimal; otherwise the user's default language stays
        // in use.
        if (end != digits.c_str() && *end == '\0')
            id = parsed;
    }
    // The low ten bits are the primary language, and adding 0x400 selects its default sublanguage.
    // A prefix 0807 thus tries 07, then 0407, and last 0409 for US English. When none has the
    // name, the prefix is left unchanged.
    unsigned primary = static_cast<unsigned>(id) & 0x3ffu;
    for (const std::u16string& candidate : {Hex(primary), Hex(primary + 0x400), std::u16string(u"0409")})
        if (present(candidate)) {
            prefix = candidate;
            return;
        }
}

std::u16string ObCatalog::CataloguePath() {
    std::u16string dir(kReadBuffer, u'\0');
    UINT n = GetWindowsDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
    // Zero means failure, and a result larger than the buffer would be the size needed, so the
    // upper bound also keeps resize within what was written.
    if (n == 0 || n > 260)
        return {};
    dir.resize(n);
    if (dir.back() != u'\\' && dir.back() != u'/')
        dir += u'\\';
    return dir + u"Outbreak.ini";
}

int ObCatalog::Open() {
    std::u16string path = CataloguePath();
    if (path.empty()) {
        m_texts.Message(122, {}, MB_OK);
        return 0;
    }
    if (!FileExists(path)) {
        m_texts.Message(123, {path}, MB_OK);
        return 0;
    }
    return Load(path);
}

int ObCatalog::Load(const std::u16string& path) {
    m_entries.clear();
    std::u16string index = ReadValue(u"Products", u"ProductsIndex", path, 4095);
    if (index.empty()) {
        m_texts.Message(133, {path}, MB_OK);
        return 0;
    }
    const std::u16string limit = Number(kMaxProducts);
    std::set<std::u16string> seen;
    size_t slot = 0;
    for (const std::u16string& name : obrules::SplitPieces(index, u',')) {
        // A repeated name takes no slot: "A,B,A" uses two.
        if (!seen.insert(name).second)
            continue;
        if (++slot > kMaxProducts)
            break;
        std::u16string productFile = ReadValue(u"Products", u"Product" + name, path, obrules::kPathCapacity);
        if (productFile.empty()) {
            // A missing entry for the first product fails the load; for a later one it only ends
            // the walk, keeping the products already taken and ignoring the names after it.
            if (slot == 1) {
                m_texts.Message(124, {path}, MB_OK);
                return 0;
            }
            break;
        }
        // The result is not used: a rejected product does not stop the next one, and the check for
        // an empty m_entries catches the case where none was accepted.
        TakeProduct(productFile);
    }
    if (slot >= kMaxProducts)
        m_texts.Message(134, {limit, path, limit}, MB_OK);
    if (m_entries.empty()) {
        m_texts.Message(126, {path}, MB_OK);
        return 0;
    }
    return 1;
}

bool ObCatalog::TakeProduct(const std::u16string& file) {
    std::u16string library = ReadValue(u"PlugIns", u"PlugIn1", file, obrules::kPathCapacity);
    if (library.empty())
        return false;
    if (!FileExists(library)) {
        m_texts.Message(128, {library}, MB_OK);
        return false;
    }
    auto entry = std::make_unique<ObPluginEntry>();
    entry->pluginPath = library;
    entry->pluginName = ReadValue(ItemReader::kSection, u"PlugInName", file, obrules::kNameCapacity);

    // A working copy, because the readers may change the prefix to a language the file has;
    // m_prefix itself stays as set for the next product.
    std::u16string prefix = m_prefix;
    for (int i = 1, n = Count(file, u"TriggerCount"); i <= n; ++i) {
        ItemReader r(file, prefix, i);
        obrules::TriggerItem t;
        t.pluginName = entry->pluginName;
        t.pluginPath = library;
        t.triggerName = r.Name(u"TriggerName");
        t.wizardText = r.Text(u"TriggerWizard", obrules::kLongTextCapacity);
        t.dataVerifyFunction = r.Text(u"TriggerDataVerifyFunction");
        t.preInitFunction = r.Text(u"TriggerPreInitFunction");
        t.initFunction = r.Text(u"TriggerInitFunction");
        t.checkFunction = r.Text(u"TriggerCheckFunction");
        t.uninitFunction = r.Text(u"TriggerUninitFunction");
        t.newDataFunction = r.Text(u"TriggerNewDataFunction");
        t.displayDataFunction = r.Text(u"TriggerDisplayYourDataFunction");
        t.resetDataFunction = r.Text(u"TriggerResetDataFunction");
        t.type = r.Int(u"TriggerType", 0);
        entry->AddTrigger(t);
    }
    // Back to the chosen language, so that a fallback found for the triggers does not decide the
    // actions.
    prefix = m_prefix;
    for (int i = 1, n = Count(file, u"ActionCount"); i <= n; ++i) {
        ItemReader r(file, prefix, i);
        obrules::ActionItem a;
        a.pluginName = entry->pluginName;
        a.pluginPath = library;
        a.actionName = r.Name(u"ActionName");
        a.description = r.Text(u"ActionDescription", obrules::kLongTextCapacity);
        a.dataVerifyFunction = r.Text(u"ActionDataVerifyFunction");
        a.actionFunction = r.Text(u"ActionFunction");
        a.preDoFunction = r.Text(u"ActionPreDoFunction");
        a.undoFunction = r.Text(u"ActionUndoFunction");
        a.warnPrompt = r.Text(u"ActionWarnPrompt", obrules::kLongTextCapacity);
        a.warn = r.Int(u"ActionWarn", 0);
        a.severity = r.Int(u"ActionSeverity", 5);
        a.type = r.Int(u"TriggerType", 0);
        entry->AddAction(a);
    }
    prefix = m_prefix;
    for (int i = 1, n = Count(file, u"NotifyCount"); i <= n; ++i) {
        ItemReader r(file, prefix, i);
        obrules::NotifyItem no;
        no.pluginName = entry->pluginName;
        no.pluginPath = library;
        no.notifyName = r.Name(u"NotifyName");
        no.wizardText = r.Text(u"NotifyWizard", obrules::kLongTextCapacity);
        no.dataVerifyFunction = r.Text(u"NotifyDataVerifyFunction");
        no.notifyFunction = r.Text(u"NotifyFunction");
        entry->AddNotify(no);
    }
    // Added only once complete; the early returns above leave m_entries untouched.
    m_entries.push_back(std::move(entry));
    return true;
}

} // namespace rulewiz

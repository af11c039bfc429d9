// Module binding through the Windows-side loader.
#include "ObBinding.h"
#include "winrt/stringapiset.h"

namespace {

// Wraps a loaded module in ObLibrary and fills tables of function pointers from names given as
// text. Load puts a module in place, Resolve turns a UTF-16 name into an address, and the three
// ObBind functions run each name through Bind. The pointers they hand out are plain addresses into
// the module, so they hold only while the same ObLibrary keeps it loaded.
constexpr int kMaxNameBytes = 4096;

template <typename Fn> bool Bind(const ObLibrary& library, const std::u16string& name, Fn& out) {
    out = reinterpret_cast<Fn>(library.Resolve(name));
    return out != nullptr;
}

} // namespace

std::string ObUtf8(const std::u16string& text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator: "ab" gives 3 bytes, and pop_back leaves 2. A failed
    // conversion starts from one zero byte, so the same pop_back yields an empty string.
    std::string narrow(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), bytes, nullptr, nullptr);
    narrow.pop_back();
    return narrow;
}

ObLibrary::~ObLibrary() {
    if (m_hModule != nullptr)
        FreeLibrary(m_hModule);
}

bool ObLibrary::Load(const std::u16string& path) {
    // The old module goes first, so after a failed load or an empty path the object holds none.
    if (m_hModule != nullptr)
        FreeLibrary(m_hModule);
    m_hModule = path.empty() ? nullptr : LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return m_hModule != nullptr;
}

FARPROC ObLibrary::Resolve(const std::u16string& name) const {
    if (m_hModule == nullptr || name.empty())
        return nullptr;
    char ansi[kMaxNameBytes];
    if (WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr) == 0)
        return nullptr;
    return GetProcAddress(m_hModule, ansi);
}

bool ObBindTrigger(const ObLibrary& library, const ObTriggerNames& names, ObTriggerFunctions& out) {
    // Filled locally, so a name that fails halfway leaves the caller's table untouched.
    ObTriggerFunctions f;
    if (!Bind(library, names.preInit, f.preInit) || !Bind(library, names.initialize, f.initialize) ||
        !Bind(library, names.newData, f.newData) || !Bind(library, names.isTriggered, f.isTriggered) ||
        !Bind(library, names.showYourData, f.showYourData) ||
        !Bind(library, names.uninitialize, f.uninitialize) || !Bind(library, names.resetData, f.resetData))
        return false;
    out = f;
    return true;
}

bool ObBindAction(const ObLibrary& library, const ObActionNames& names, ObActionFunctions& out) {
    ObActionFunctions f;
    if (!Bind(library, names.dataVerify, f.dataVerify) || !Bind(library, names.action, f.action) ||
        !Bind(library, names.preDo, f.preDo))
        return false;
    // The result is ignored on purpose: an undo name that does not resolve leaves a null pointer
    // and the binding still succeeds, so test undo before calling it.
    if (!names.undo.empty())
        Bind(library, names.undo, f.undo);
    out = f;
    return true;
}

bool ObBindNotify(const ObLibrary& library, const ObNotifyNames& names, ObNotifyFunctions& out) {
    ObNotifyFunctions f;
    if (!Bind(library, names.dataVerify, f.dataVerify) || !Bind(library, names.notify, f.notify))
        return false;
    out = f;
    return true;
}

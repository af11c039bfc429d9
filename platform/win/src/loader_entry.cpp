// A library's DllMain, looked up by its own name only (not through the export table, not globally).
#include "loader_entry.h"
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include "winrt/dllentry.h"

namespace winrt::loader {

BOOL CallEntry(void* handle, DWORD reason) {
    void* symbol = dlsym(handle, "DllMain");
    if (!symbol)
        return TRUE;
    // dlsym searches the library's dependencies too: only its own DllMain counts.
    Dl_info info;
    link_map* map = nullptr;
    if (!dladdr(symbol, &info) || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name ||
        !info.dli_fname || std::strcmp(map->l_name, info.dli_fname) != 0)
        return TRUE;
    auto entry = reinterpret_cast<DllEntryProc>(symbol);
    return entry(reinterpret_cast<HINSTANCE>(handle), reason, nullptr);
}

} // namespace winrt::loader

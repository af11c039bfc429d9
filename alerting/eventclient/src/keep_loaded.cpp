#include "keep_loaded.h"

#include <dlfcn.h>
#include <mutex>

namespace kveventu {

void KeepLibraryLoaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        // Linked into a program, this names the program, for which the call changes nothing.
        if (dladdr(reinterpret_cast<void*>(&KeepLibraryLoaded), &info) != 0 && info.dli_fname != nullptr)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

} // namespace kveventu

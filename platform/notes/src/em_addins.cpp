// Loading and unloading of the Extension Manager hook libraries of EXTMGR_ADDINS.
#include "em_addins.h"

#include "em_dispatch.h"
#include "notesrt/addin.h"
#include "notesrt/extmgr.h"
#include "notesrt/osenv.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace notesrt::em {
namespace {

// One loaded hook library; unloaded when it goes.
class AddinLibrary {
  public:
    AddinLibrary(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}
    // The object owns the handle from construction on, so each early return in Load after that
    // point also closes the library.
    ~AddinLibrary() { dlclose(handle_); }
    // A copy would close the same handle a second time.
    AddinLibrary(const AddinLibrary&) = delete;
    AddinLibrary& operator=(const AddinLibrary&) = delete;

    const std::string& Name() const { return name_; }
    void* Symbol(const char* name) const { return dlsym(handle_, name); }

  private:
    std::string name_;
    void* handle_;
};

// The mutex guards only the list. It is not held while a library's own code runs, so an entry
// point that takes long or calls back does not block on it.
struct Loaded {
    std::mutex mutex;
    std::vector<std::unique_ptr<AddinLibrary>> libraries;
};

Loaded& Addins() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static Loaded& loaded = *new Loaded;
    return loaded;
}

std::string_view Trim(std::string_view text) {
    // The cast matters because isspace is undefined for negative values, which bytes from 0x80 up
    // have where char is signed.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// The file of the directory whose name equals wanted without regard to case (exact case preferred).
std::optional<std::string> FindFile(const std::string& directory, const std::string& wanted) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, wanted.c_str()) != 0) {
            continue;
        }
        // The path is copied out at once because the next readdir may overwrite the entry. A match
        // in another case is kept while the search goes on for the exact spelling; with several
        // such matches and no exact one, the last one read wins.
        found = directory + "/" + entry->d_name;
        if (wanted == entry->d_name) {
            break;
        }
    }
    closedir(dir);
    return found;
}

// Function pointers come out of dlsym as object pointers.
template <typename Fn> Fn AsFunction(void* symbol) {
    Fn fn;
    static_assert(sizeof fn == sizeof symbol);
    std::copy_n(reinterpret_cast<const char*>(&symbol), sizeof fn, reinterpret_cast<char*>(&fn));
    return fn;
}

// The directory of the runtime library itself, "" when it cannot be told.
std::string RuntimeDirectory() {
    Dl_info info{};
    // The address of LoadAddins serves as a point inside this module, from which dladdr tells the
    // file the module was loaded from.
    if (dladdr(reinterpret_cast<const void*>(&LoadAddins), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::string file = info.dli_fname;
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Returns the started library, or null after a console line when the name is invalid, the file is
// not found, dlopen fails or the entry point is absent. LoadAddins then simply goes on with the
// next entry.
std::unique_ptr<AddinLibrary> Load(const std::string& directory, const std::string& entry) {
    if (!IsValidAddinName(entry)) {
        AddInLogMessageText("Extension Manager: invalid add-in name %s in EXTMGR_ADDINS, skipped", 0,
                            entry.c_str());
        return nullptr;
    }
    // The prefixed file wins over the plain one: the entry "hook" looks for "nhook.so" and only
    // then for "hook.so".
    std::optional<std::string> path = FindFile(directory, "n" + entry + ".so");
    if (!path) {
        path = FindFile(directory, entry + ".so");
    }
    // A program outside the program directory (a test, a tool) finds the hooks beside the runtime.
    const std::string runtimeDirectory = RuntimeDirectory();
    if (!path && !runtimeDirectory.empty() && runtimeDirectory != directory) {
        path = FindFile(runtimeDirectory, "n" + entry + ".so");
        if (!path) {
            path = FindFile(runtimeDirectory, entry + ".so");
        }
    }
    if (!path) {
        AddInLogMessageText("Extension Manager: add-in %s not found in %s, skipped", 0, entry.c_str(),
                            directory.c_str());
        return nullptr;
    }
    // RTLD_NOW makes unresolved functions fail here, where the entry can be skipped, and not in
    // the middle of a later callback. RTLD_LOCAL keeps the library's symbols from resolving
    // references in libraries loaded after it, which matters as the hooks share entry point names.
    void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        AddInLogMessageText("Extension Manager: cannot load add-in %s: %s", 0, entry.c_str(),
                            why != nullptr ? why : "unknown error");
        return nullptr;
    }
    auto library = std::make_unique<AddinLibrary>(entry, handle);
    void* main = library->Symbol("MainEntryPoint");
    if (main == nullptr) {
        AddInLogMessageText("Extension Manager: add-in %s has no MainEntryPoint, skipped", 0, entry.c_str());
        return nullptr;
    }
    // An error status is logged but the library stays loaded, so it still goes through Terminate
    // when the add-ins are unloaded.
    if (STATUS status = AsFunction<EMMAINENTRYPOINT>(main)(); status != NOERROR) {
        AddInLogMessageText("Extension Manager: add-in %s started with an error", status, entry.c_str());
    }
    return library;
}

// TerminateUsage runs first, while the library's registrations still stand and it can remove them
// itself. The library must still be mapped here, because DropRegistrationsOf finds its callbacks
// by the address of the entry point; the caller unloads it afterwards.
void Terminate(AddinLibrary& library) {
    void* main = library.Symbol("MainEntryPoint");
    if (void* term = library.Symbol("TerminateUsage"); term != nullptr) {
        AsFunction<EMTERMINATEUSAGE>(term)();
    }
    // Nothing may call into the library once it is unloaded.
    DropRegistrationsOf(main);
}

} // namespace

std::string ProgramDirectory() {
    if (const char* dir = std::getenv("TALVEX_PROGRAM_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    char path[PATH_MAX];
    // readlink writes no terminator, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// The name becomes part of a file name in Load. Without a slash it cannot lead out of the
// directory searched. An empty name and one over 64 characters are refused too.
bool IsValidAddinName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// Works through the comma-separated list from left to right, collecting the started libraries in a
// local list that joins the shared one only at the end. The mutex is thus free while each
// MainEntryPoint runs. Without the variable nothing is loaded.
void LoadAddins() {
    std::vector<char> list(MAXENVVALUE + 1);
    if (!OSGetEnvironmentString("EXTMGR_ADDINS", list.data(), static_cast<WORD>(list.size()))) {
        return;
    }
    std::string directory = ProgramDirectory();
    std::string_view rest = list.data();
    std::vector<std::unique_ptr<AddinLibrary>> loaded;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string entry(Trim(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // Duplicates are compared without case against the libraries loaded by this call: in "a,
        // B,b" the third entry is dropped if B was loaded. An entry that failed is not in the
        // list, so its repetition is tried again.
        bool again = std::any_of(loaded.begin(), loaded.end(), [&entry](const auto& library) {
            return strcasecmp(library->Name().c_str(), entry.c_str()) == 0;
        });
        if (entry.empty() || again) {
            continue;
        }
        if (std::unique_ptr<AddinLibrary> library = Load(directory, entry)) {
            loaded.push_back(std::move(library));
        }
    }
    std::lock_guard lock(Addins().mutex);
    for (auto& library : loaded) {
        Addins().libraries.push_back(std::move(library));
    }
}

void UnloadAddins() {
    std::vector<std::unique_ptr<AddinLibrary>> libraries;
    {
        std::lock_guard lock(Addins().mutex);
        // Taking the whole list out under the lock lets the termination code run without it, and a
        // second call finds nothing left to unload.
        libraries.swap(Addins().libraries);
    }
    for (auto it = libraries.rbegin(); it != libraries.rend(); ++it) {
        Terminate(**it);
        // Each library is unloaded before the next is terminated, so one loaded earlier is still
        // present while those loaded after it shut down.
        it->reset();
    }
}

} // namespace notesrt::em

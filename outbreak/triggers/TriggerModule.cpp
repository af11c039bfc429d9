// Shared pieces of the trigger module.
#include "TriggerModule.h"
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include "plclock.h"
#include "winrt/libloader.h"
#include "base/diag/CVH_UT_SettingsTable.h"

namespace obtrg {

namespace {

// Keeps the table of live counter states and the small services the exports share: the clock, the
// program directory and the texts handed to the host. One lock guards both the table and the next
// handle. Lookups return shared ownership, so a state lasts until its last user lets go of it.
std::mutex g_tableLock;
std::map<DWORD, std::shared_ptr<IdCountState>> g_instances;
DWORD g_nextHandle = 1;

} // namespace

DWORD Now() {
    return static_cast<DWORD>(plclock::NowUnixNanos() / 1000000);
}

std::string ProgramDir() {
    // An empty variable counts as unset.
    if (const char* dir = std::getenv(TxEnvironmentName(TxEnvironment::PROGRAM_DIR));
        dir != nullptr && *dir != '\0')
        return dir;
    char path[4096] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that fills the buffer was cut and is dropped, which leads to ".". For "/scan" the
    // result is empty, and callers that add "/" still reach the root.
    std::string program(path, length < sizeof path ? length : 0);
    size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : program.substr(0, slash);
}

DWORD PutText(OutbreakHostServices* host, const std::u16string& text) {
    if (host == nullptr || text.empty())
        return 0;
    // Two bytes per unit plus the terminator: "abc" takes 8.
    DWORD item = host->Allocate(0, static_cast<DWORD>(2 * text.size() + 2));
    void* p = item != 0 ? host->LockPointer(item) : nullptr;
    if (p == nullptr)
        return 0;
    std::memcpy(p, text.c_str(), 2 * text.size() + 2);
    host->UnlockPointer(item);
    return item;
}

DWORD PreInit(OutbreakModuleContext* context, OutbreakModuleCaps* caps, DWORD sizeA) {
    DWORD check = ObCheckCall(caps == nullptr, context);
    if (check != OB_RESULT_OK)
        return check;
    caps->keepState = 1;
    caps->spare5 = 1;
    caps->sizeA = sizeA;
    caps->sizeB = 0;
    return OB_RESULT_OK;
}

void ShowText(ShowYourDataRequest* request, const std::u16string& text) {
    if (request->text == nullptr)
        return;
    // One unit is kept back for the terminator.
    size_t n = std::min(text.size(), OB_SHOW_TEXT_CHARS - 1);
    std::memcpy(request->text, text.data(), 2 * n);
    request->text[n] = 0;
}

DWORD AddIdInstance(std::shared_ptr<IdCountState> state, const std::string& baseName) {
    std::lock_guard guard(g_tableLock);
    std::string dir = ProgramDir();
    // Handles count on, past any whose counter file another instance left, so no file is overwritten.
    DWORD handle = g_nextHandle;
    struct stat st;
    // If obivirs_1.lst is still there, the first virus instance gets handle 2. 0 is passed over
    // because it means no instance, also after the count wraps.
    while (
        g_instances.count(handle) != 0 || handle == 0 ||
        ::stat((dir + "/" + baseName + "_" + std::to_string(static_cast<int32_t>(handle)) + ".lst").c_str(),
               &st) == 0)
        ++handle;
    g_nextHandle = handle + 1;
    state->SetBaseName(baseName + "_" + std::to_string(static_cast<int32_t>(handle)));
    g_instances[handle] = std::move(state);
    return handle;
}

std::shared_ptr<IdCountState> IdInstance(DWORD handle) {
    std::lock_guard guard(g_tableLock);
    auto found = g_instances.find(handle);
    return found != g_instances.end() ? found->second : nullptr;
}

void RemoveIdInstance(DWORD handle) {
    std::lock_guard guard(g_tableLock);
    g_instances.erase(handle);
}

} // namespace obtrg

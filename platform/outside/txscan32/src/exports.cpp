// The entry points of txscan32.  Engines are known by small handles; the table of open engines is
// the library's own state, shared by every thread of the process.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include "engine.h"
#include "params.h"
#include "scanner.h"
#include "txscan32.h"

namespace {

// The lock guards every other member. The shared pointers let a scan keep its engine while another
// thread removes it from the table.
struct EngineTable {
    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<const txscan::Engine>> engines;
    uint32_t next = 1;
    std::vector<std::string> lastExtensions; // of the engine initialised last
};

// A function-local static is constructed at the first call, and the language makes that safe when
// several threads arrive at once.
EngineTable& Table() {
    static EngineTable table;
    return table;
}

// The handle is a number carried in a pointer and is never dereferenced. The caller gets its own
// reference, taken under the lock, so the engine outlives a close that happens right afterwards.
std::shared_ptr<const txscan::Engine> Find(void* handle) {
    EngineTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.engines.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
    return it == t.engines.end() ? nullptr : it->second;
}

// Whole days in UTC: 86399 seconds after the epoch is still day 0, 86400 is day 1.
int64_t Today() {
    using namespace std::chrono;
    return duration_cast<duration<int64_t, std::ratio<86400>>>(system_clock::now().time_since_epoch())
        .count();
}

// Returns AVERR_PARAMETER in every case; the callback is told the index of the faulty entry as
// well, when there is one. A negative index means that no single entry is to blame, and then
// nothing is sent.
uint16_t BadParameters(const txscan::CallOptions& options, const AV_PARAMETERS* list, int index) {
    // The callback may already be known from the entries before the faulty one.
    AV_CALLBACK callback = options.callback;
    // Searches the raw list for a callback that stands after the faulty entry. The sizes are
    // tested again because this list has just been refused; entries of the wrong size are passed
    // over, and the last callback found wins.
    if (callback == nullptr && list != nullptr && list->wSize == AV_PARAMETERS_SIZE &&
        list->pParams != nullptr)
        for (uint16_t i = 0; i < std::min<uint16_t>(list->wCount, txscan::kMaxParamEntries); ++i)
            if (list->pParams[i].wSize == AV_PARAM_SIZE && list->pParams[i].wId == AVP_CALLBACK)
                callback = reinterpret_cast<AV_CALLBACK>(list->pParams[i].value);
    if (callback != nullptr && index >= 0) {
        AV_CALLBACKRECORD record{options.ioObject, options.userValue};
        callback(&record, AVM_BAD_PARAMETER, static_cast<uint32_t>(index), 0);
    }
    return AVERR_PARAMETER;
}

} // namespace

extern "C" {

// The result record is checked before the parameters are read, and it is filled only once the
// engine is in the table. On failure the caller's record is therefore left as it was.
__attribute__((visibility("default"))) uint16_t _AVInitialise(AV_PARAMETERS* pParameters,
                                                              EngineInitResult* pResult) {
    txscan::CallOptions options;
    int bad = -1;
    if (pResult == nullptr || pResult->wSize != ENGINE_INIT_RESULT_SIZE)
        return AVERR_PARAMETER;
    if (txscan::ReadParameters(pParameters, &options, &bad) != AVERR_OK)
        return BadParameters(options, pParameters, bad);
    if (!options.hasEngineDir)
        return AVERR_PARAMETER;
    std::string dir = options.engineDir;
    // Callers may write Windows separators; the slashes make the path usable where a backslash is
    // an ordinary character of a file name.
    std::replace(dir.begin(), dir.end(), '\\', '/');

    txscan::EngineSettings settings;
    settings.limits = options.limits;
    settings.slowMs = txscan::SlowMsFrom(std::getenv(txscan::kSlowMsVariable));
    if (options.hasDatabaseDir) {
        settings.databaseDir = options.databaseDir;
        std::replace(settings.databaseDir.begin(), settings.databaseDir.end(), '\\', '/');
    }
    txscan::LoadResult loaded;
    try {
        loaded = txscan::LoadEngine(dir, Today(), settings);
    } catch (const std::bad_alloc&) {
        return AVERR_MEMORY;
    }
    // Written before the engine is tested, so the caller learns the conditions of a failed load
    // too.
    if (options.language != nullptr) {
        options.language->wCondition1 = loaded.condition1;
        options.language->wCondition2 = loaded.condition2;
    }
    if (!loaded.engine) {
        // The text sent belongs to `loaded` and is gone when this function returns, so the
        // callback must copy what it wants to keep.
        txscan::Caller caller(options.callback, options.ioObject, options.userValue);
        caller.Send(AVM_ERROR, 0, reinterpret_cast<uintptr_t>(loaded.error.c_str()));
        return AVERR_SIGNATURES;
    }

    {
        // These messages go out before the table is locked. The mutex is not recursive, so a
        // callback that entered the library while it was held would deadlock.
        txscan::Caller caller(options.callback, options.ioObject, options.userValue);
        for (const std::string& warning : loaded.warnings)
            caller.Send(AVM_ERROR, 0, reinterpret_cast<uintptr_t>(warning.c_str()));
        for (const std::string& name : loaded.databases)
            caller.Send(AVM_DATABASE_LOADED, 0, reinterpret_cast<uintptr_t>(name.c_str()));
    }
    const txscan::Engine& engine = *loaded.engine;
    uint32_t handle;
    {
        EngineTable& t = Table();
        std::lock_guard<std::mutex> guard(t.lock);
        // Handle 0 is never given out: after 4294967295 the counter wraps to 0 and is set to 1
        // again.
        handle = t.next++;
        if (t.next == 0)
            t.next = 1;
        t.engines[handle] = loaded.engine;
        // A copy, so the list can still be retrieved after this engine is closed, as long as
        // another one is open.
        t.lastExtensions = engine.Extensions();
    }
    pResult->dwHandle = handle;
    // Major number in the high half, minor in the low half: 4.3 becomes 0x00040003.
    pResult->dwRevision = static_cast<uint32_t>(txscan::kEngineMajor) << 16 | txscan::kEngineMinor;
    const auto& files = engine.Files();
    // The main file is the first record, followed by the accepted extra files in name order.
    // Records beyond the last file are not written.
    for (size_t i = 0; i < files.size() && i < ENGINE_SIGFILE_RECORDS; ++i) {
        EngineSigFileRecord* r = pResult->SigFile(static_cast<int>(i));
        r->wRepairable = files[i].repairable;
        r->wOther = files[i].other;
        r->wType = files[i].type;
    }
    pResult->dwDatVersion = engine.DatVersion();
    std::strncpy(pResult->szEngineVersion, txscan::kEngineVersionText, sizeof pResult->szEngineVersion - 1);
    pResult->dwSignatureCount = static_cast<uint32_t>(engine.Signatures().size());
    // Counts the entries alone; a buffer for RetrieveSingleExtensionList needs the list head in
    // front of them as well.
    pResult->dwExtensionListSize =
        static_cast<uint32_t>(engine.Extensions().size() * ENGINE_EXTENSION_ENTRY_SIZE);
    return AVERR_OK;
}

__attribute__((visibility("default"))) uint16_t _AVScanObject(void* hEngine, AV_PARAMETERS* pParameters,
                                                              AV_SCANRESULT* pResult) {
    // Held until the function returns, so _AVClose in another thread cannot destroy the engine
    // under a running scan.
    std::shared_ptr<const txscan::Engine> engine = Find(hEngine);
    if (!engine)
        return AVERR_HANDLE;
    txscan::CallOptions options;
    int bad = -1;
    if (txscan::ReadParameters(pParameters, &options, &bad) != AVERR_OK)
        return BadParameters(options, pParameters, bad);
    if (pResult != nullptr && pResult->wSize != AV_SCANRESULT_SIZE)
        pResult = nullptr; // a record that does not say it is one is left alone
    txscan::Caller caller(options.callback, options.ioObject, options.userValue);
    txscan::Scanner scanner(*engine, options, caller, pResult);
    // A listing comes before the test for a callback, so it returns AVERR_OK even when none was
    // given.
    if (options.listSignatures) {
        scanner.ListSignatures();
        return AVERR_OK;
    }
    if (options.callback == nullptr)
        return AVERR_NO_OBJECT;
    // Lack of memory becomes a return code, because the exception must not pass through the C
    // interface.
    try {
        return scanner.Run();
    } catch (const std::bad_alloc&) {
        return AVERR_MEMORY;
    }
}

// Takes away the table's reference only; a scan in progress keeps the engine alive until it ends.
// Closing the same handle a second time gives AVERR_HANDLE.
__attribute__((visibility("default"))) uint16_t _AVClose(void* hEngine) {
    EngineTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.engines.erase(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hEngine))) == 1 ? AVERR_OK
                                                                                             : AVERR_HANDLE;
}

// The list is that of the engine initialised last, whichever engines are open. The caller must
// provide memory for the head and, directly behind it, for as many entries as that engine's
// dwExtensionListSize announced.
__attribute__((visibility("default"))) uint16_t RetrieveSingleExtensionList(EngineExtensionList* pList) {
    if (pList == nullptr)
        return AVERR_PARAMETER;
    EngineTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.engines.empty())
        return AVERR_HANDLE;
    auto* entries =
        reinterpret_cast<EngineExtensionEntry*>(reinterpret_cast<uint8_t*>(pList) + sizeof *pList);
    for (size_t i = 0; i < t.lastExtensions.size(); ++i) {
        // Zeroing first and copying one byte less than the field leaves a terminator even when a
        // long extension is cut.
        std::memset(entries[i].szExtension, 0, sizeof entries[i].szExtension);
        std::strncpy(entries[i].szExtension, t.lastExtensions[i].c_str(), sizeof entries[i].szExtension - 1);
    }
    pList->wCount = static_cast<uint16_t>(t.lastExtensions.size());
    // Points into the caller's own buffer, so it is no longer valid once that buffer is moved or
    // freed.
    pList->pEntries = entries;
    return AVERR_OK;
}

} // extern "C"

// lqhost: the log and quarantine server, a COM local server.  Started by COM (-Embedding or
// -Automation) it takes over what an earlier server left in its spool, then serves its two classes
// until no client and no record is left; started by hand it writes its registration and ends.
#include "logcommon/trace.h"
#include "logserver/com_objects.h"
#include "logserver/queue_manager.h"
#include "logserver/queue_spool.h"
#include "logserver/registration.h"
#include "winrt/objbase.h"
#include "winrt/processthreads.h"
#include "winrt/winuser.h"

#include <filesystem>

namespace {

using namespace logserver;

int Serve() {
    LOG_TRACE("Log and quarantine : queue process lqhost.exe starting");
    if (FAILED(OleInitialize(nullptr))) {
        MessageBoxA(nullptr,
                    "OLE initialization failed.  Make sure that the OLE libraries are the correct version.",
                    "lqhost", MB_OK);
        return 1;
    }
    // At the connect level the runtime checks callers against the access list (the instance's user).
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY,
                         nullptr, EOAC_NONE, nullptr);
    std::unique_ptr<QueueSpool> spool = QueueSpool::Open(DefaultSpoolPath());
    if (!spool) {
        LOG_TRACE("The spool cannot be opened; records are kept in memory only");
    }
    LqhostApp app(std::move(spool));
    app.SetMainThread(GetCurrentThreadId());
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the main thread's queue, for the unlocks
    const size_t taken = app.TakeOverSpool();
    if (taken > 0) {
        LOG_TRACE("Took over %d records from the spool", static_cast<int>(taken));
    }
    QueueManager queue(app);
    if (!queue.Start()) {
        OleUninitialize();
        return 2;
    }
    static LqhostFactory<CKVGLogging>* logging = new LqhostFactory<CKVGLogging>(app);
    static LqhostFactory<QTine>* quarantine = new LqhostFactory<QTine>(app);
    DWORD loggingCookie = 0, quarantineCookie = 0;
    if (FAILED(CoRegisterClassObject(logcommon::CLSID_KVGLogging, logging, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &loggingCookie)) ||
        FAILED(CoRegisterClassObject(logcommon::CLSID_QTine, quarantine, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &quarantineCookie))) {
        LOG_TRACE("lqhost - the class objects cannot be registered");
        queue.Stop();
        OleUninitialize();
        return 3;
    }
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == kUnlockMessage) {
            app.OnUnlock(static_cast<uint32_t>(message.wParam));
        }
    }
    CoRevokeClassObject(loggingCookie);
    CoRevokeClassObject(quarantineCookie);
    queue.Stop();
    OleUninitialize();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (StartedByCom(argc, argv)) {
        return Serve();
    }
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !RegisterLqhost(self.string())) {
        LOG_TRACE("lqhost - the registration cannot be written");
        return 1;
    }
    return 0;
}

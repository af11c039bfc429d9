// A plug-in on the frame for the frame's tests: each request reports or fetches two values through
// its own callback, the software id it was given as the value, so a test sees whose data reached
// whom.  STVTEST_FAIL_INIT makes its thread set-up fail.
#include "consoleplugins/frame/StvDebugLog.h"
#include "consoleplugins/frame/StvExports.h"
#include "winrt/dllentry.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kId[] = "STVTEST00000";

class ProbeWorker : public StvWorker {
  public:
    bool BeginThread() override { return std::getenv("STVTEST_FAIL_INIT") == nullptr; }
    void Run(const StvRequest& request) override {
        const char* steps[2] = {"first", "second"};
        for (const char* step : steps) {
            const char* value = request.softwareId.c_str();
            DWORD size = static_cast<DWORD>(request.softwareId.size());
            switch (request.kind) {
            case StvRequestKind::Properties:
                if (request.setProperty)
                    request.setProperty(kId, "Probe", step, value, 0, size);
                break;
            case StvRequestKind::Policy:
                if (request.getPolicy)
                    request.getPolicy(kId, "Probe", step, const_cast<char*>(value), 0, &size);
                break;
            case StvRequestKind::Task:
                if (request.getTask)
                    request.getTask(kId, request.taskId.c_str(), "Probe", step, const_cast<char*>(value), 0,
                                    &size);
                break;
            }
        }
    }
    void EndThread() override {}
};

const StvFrameNames kNames = {kId,
                              "stvframetest.dll",
                              "STVTESTMUTEX",
                              "$$STVTESTUNINSTALLEVENT$$",
                              "$$STVTESTGETPROPSEVENT$$",
                              "$$STVTESTENFORCEPOLICY$$",
                              "$$STVTESTENFORCETASK$$",
                              "$$STVTESTUNLOADWAIT$$"};

StvPluginInstance<ProbeWorker> g_instance(kNames);

StvPluginFrame& Frame() {
    return g_instance.Frame();
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    return g_instance.DllMain(module, reason, "Frame Test Debug");
}
}

STV_DEFINE_EXPORTS(Frame())

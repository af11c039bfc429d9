// The frame of a Domino console plug-in: every export call takes the plug-in's named mutex, hands
// its request to the plug-in's one worker thread and waits for it.  Each request travels as a copy
// with its own completion event, so a caller that gave up never hands its callbacks or its answer
// to the next one; the next caller lets such a request finish before it hands over its own.
#pragma once
#include "consoleplugins/frame/StvDebugLog.h"
#include "consoleplugins/frame/StvTypes.h"
#include "winrt/dllentry.h"
#include "winrt/kernel.h"
#include "winrt/libloader.h"

#include <atomic>
#include <memory>
#include <mutex>

struct StvFrameNames {
    const char* softwareId;     // the plug-in's key under the agent's plug-in root
    const char* defaultLibrary; // loaded when the key has no "Plugin Path"
    const char* mutex;
    const char* uninstall;
    const char* getProperties;
    const char* enforcePolicy;
    const char* enforceTask;
    const char* unloadWait;
};

// The plug-in's own side, run on the worker thread.
class StvWorker {
  public:
    virtual ~StvWorker() = default;
    // Sets the thread up for Notes; false ends the worker at once.
    virtual bool BeginThread() = 0;
    virtual void Run(const StvRequest& request) = 0;
    virtual void EndThread() = 0;
};

class StvPluginFrame {
  public:
    StvPluginFrame(const StvFrameNames& names, StvWorker& worker) : names_(names), worker_(worker) {}
    StvPluginFrame(const StvPluginFrame&) = delete;
    StvPluginFrame& operator=(const StvPluginFrame&) = delete;

    // The log the frame writes to, or none; it must outlive the calls that use it.
    void SetLog(StvDebugLog* log) { log_.store(log); }
    StvDebugLog* Log() const { return log_.load(); }

    // One export call; TRUE when the worker finished the request within the wait.
    BOOL Call(const char* exportName, StvRequest request);

  private:
    struct Pending;
    BOOL CallHoldingMutex(const char* exportName, StvRequest request, DWORD wait);
    bool StartFrame();
    HANDLE RequestEvent(StvRequestKind kind) const;
    static DWORD WorkerMain(void* parameter);
    void WorkerLoop();
    void RunPending();
    void EndWorker();
    void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const StvFrameNames names_;
    StvWorker& worker_;
    std::atomic<StvDebugLog*> log_{nullptr};

    HMODULE self_ = nullptr;
    HANDLE uninstall_ = nullptr;
    HANDLE requests_[3] = {nullptr, nullptr, nullptr};
    bool eventsMade_ = false;
    HANDLE thread_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> workerEnded_{false};

    std::mutex slotLock_;
    std::shared_ptr<Pending> slot_; // the latest request not yet finished by the worker
};

// A plug-in library's frame and worker, made when the library is loaded and destroyed when it is
// unloaded. The library holds itself while its worker runs, so its last unload comes from the worker's
// own FreeLibraryAndExitThread or before a worker started; at process end nothing destroys them, as
// the worker may still be running.
template <typename Worker> class StvPluginInstance {
  public:
    explicit StvPluginInstance(const StvFrameNames& names) : names_(names) {}
    StvPluginFrame& Frame() {
        if (frame_ == nullptr) {
            worker_ = new Worker;
            frame_ = new StvPluginFrame(names_, *worker_);
        }
        return *frame_;
    }
    // The whole of a plug-in library's DllMain: the debug log opened and handed to the frame as the
    // library is loaded, all of it destroyed as it is unloaded.
    BOOL DllMain(HINSTANCE module, DWORD reason, const char* logTitle) {
        if (reason == DLL_PROCESS_ATTACH) {
            log_ = OpenPluginDebugLog(names_.softwareId, module, logTitle).release();
            Frame().SetLog(log_);
        } else if (reason == DLL_PROCESS_DETACH) {
            Destroy();
        }
        return TRUE;
    }
    StvDebugLog* Log() const { return log_; }
    void Destroy() {
        delete frame_;
        frame_ = nullptr;
        delete worker_;
        worker_ = nullptr;
        delete log_;
        log_ = nullptr;
    }

  private:
    const StvFrameNames& names_;
    Worker* worker_ = nullptr;
    StvPluginFrame* frame_ = nullptr;
    StvDebugLog* log_ = nullptr;
};

// Restarting the Outbreak service after a save, so that it reads the new rules: stop and wait,
// then start and wait, through the service control manager of a computer.
#pragma once
#include <functional>
#include <string>
#include "winrt/wintypes.h"

namespace rulewiz {

// The calls a restart makes; the real one goes to the SCM, tests give a scripted one.
class RwServiceControl {
  public:
    virtual ~RwServiceControl() = default;
    // 0 or the error of opening the manager of "\\computer" and then the service.
    virtual DWORD Open(const std::u16string& computer, const std::u16string& service) = 0;
    // 0 or the error of the start, or of the stop control.
    virtual DWORD Send(bool start) = 0;
    // The current state (SERVICE_RUNNING, ...), 0 when it cannot be read.
    virtual DWORD State() = 0;
    // Waits one poll interval.
    virtual void Pause() = 0;
    virtual void Close() = 0;
};

// The control over the root's SCM, polling once a second.
class RwScmControl : public RwServiceControl {
  public:
    ~RwScmControl() override { Close(); }
    DWORD Open(const std::u16string& computer, const std::u16string& service) override;
    DWORD Send(bool start) override;
    DWORD State() override;
    void Pause() override;
    void Close() override;

  private:
    void* m_manager = nullptr;
    void* m_service = nullptr;
};

constexpr int kRestartPolls = 60;

// 0 or the error: nothing is done without a computer or service name; with `wait` the state is
// polled up to 60 times for running (start) or stopped (stop), a late state being no error.
DWORD RestartService(RwServiceControl& control, const std::u16string& computer, const std::u16string& service,
                     bool start, bool wait);

// The restart's steps: progress(298 or 299) before the stop and the start, and failure(296 for a
// refused control, else 297) once, after which nothing more is tried.
void ServiceRestartSteps(RwServiceControl& control, const std::u16string& computer,
                         const std::u16string& service, const std::function<void(unsigned)>& progress,
                         const std::function<void(unsigned)>& failure);

} // namespace rulewiz

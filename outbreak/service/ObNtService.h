// The service base of the Outbreak program: installs and removes itself, connects to the service
// control manager, reports its status, and writes to the event log and the debugger output.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include "winrt/winsvc.h"

class ObNtService {
  public:
    // event(id, error) reports message `id` of the program's texts to the event log.
    explicit ObNtService(std::string name);
    virtual ~ObNtService();
    ObNtService(const ObNtService&) = delete;
    ObNtService& operator=(const ObNtService&) = delete;

    // The command line's first argument (ignoring case): -v, -i, -u print their lines and return
    // true; anything else returns false and the caller runs the dispatcher.
    bool HandleSwitch(const std::string& argument, const std::string& programPath);
    bool IsInstalled();
    bool Install(const std::string& programPath);
    bool Uninstall();
    // Hands the service main to the control manager; false outside winscm.
    bool StartDispatcher();

    // The control handler's work for one control; public so that tests drive it.
    void Handle(DWORD control);
    DWORD ExitCode() const { return m_status.dwWin32ExitCode; }
    const std::string& Name() const { return m_name; }
    bool Running() const { return m_running; }
    void StopRunning() { m_running = false; }

  protected:
    virtual void Run();
    virtual bool OnInit() { return true; }
    virtual void OnStop() {}
    // Codes 128 and above; false reports a bad request.
    virtual bool OnUserControl(DWORD code);
    // Message `id` (1013 ... 1020) to the event log as an error or information.
    virtual void ReportEvent(int id, bool error);
    void Trace(const char* format, ...);
    void SetStatus(DWORD state);

  private:
    static void ServiceMain(DWORD argc, LPSTR* argv);
    static void ControlHandler(DWORD control);
    void Main();

    std::string m_name;
    SERVICE_STATUS_HANDLE m_handle = nullptr;
    SERVICE_STATUS m_status{};
    std::atomic<bool> m_running{false};
};

// Test helper: a temporary Windows-side root (TALVEX_WINROOT) for the test process and the programs
// it starts, with its registry, registered COM servers and everything started on it.  Letting go
// of it ends the programs started through it and the COM servers the runtime started on its root,
// also when an assertion ended the test early.  One at a time per process.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace testsupport {

class WinInstance {
  public:
    WinInstance();
    // On a root that exists already (such as the one beside a server instance's notes.ini), which is
    // left in place at the end.
    explicit WinInstance(const std::string& root);
    ~WinInstance();
    WinInstance(const WinInstance&) = delete;
    WinInstance& operator=(const WinInstance&) = delete;

    const std::string& Root() const { return root_; }
    // A path under the root.
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    // Runs tools/regserver on a library (unregister: its DllUnregisterServer); true when it succeeded.
    bool RegisterServer(const std::string& library, bool unregister = false);

    // Starts a program on this instance; it is ended with the instance.
    ChildProcess& Start(const std::string& program, const std::vector<std::string>& args,
                        ChildOptions options = {});

    // Starts winscm, the service control manager of the root, and waits until it serves (its
    // auto-start services start meanwhile); false when it could not.  It is ended with the
    // instance as its own end does it: the services get shutdown first.  setEnv: its waits
    // (TALVEX_SCM_START_TIMEOUT_MS, ...).
    bool StartScm(const std::vector<std::string>& setEnv = {});
    // Ends winscm so (SIGTERM); true when it ended cleanly within the limit.
    bool StopScm(std::chrono::milliseconds limit = std::chrono::seconds(30));
    ChildProcess* Scm() { return scm_.get(); }
    // Installs KVGLgPip as the auto-start service "KVGLogService" through its own setup call and
    // starts it (winscm must run); true when that succeeded.
    bool InstallLogService();
    // Installs the alert event client for the suite: its library directory value (TxPAL "ALV4.7")
    // names the program directory's alerting/, the suite's event definitions are imported
    // (tools/regimport) and English is the preferred language of the alerting programs.  The
    // alerting service itself is not installed by this.  True when that succeeded.
    bool InstallAlerting();
    // Installs alvsrvc as the alerting service "Alvend" for the instance of notesIni with these
    // recipient texts (Recipient0, 1, ...) and further CurrentVersion values, and starts it (winscm
    // must run); true when it serves.  Stopped with StopAlertingService.
    bool InstallAlertingService(const std::string& notesIni, const std::vector<std::string>& recipients,
                                const std::vector<std::pair<std::string, std::string>>& settings = {});
    bool StopAlertingService();

    // The COM servers that the runtime started on this root and that still run.
    std::vector<pid_t> StartedServers() const;
    // Waits (up to the limit, which only keeps a broken run from hanging) until the process is gone.
    static bool WaitGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Ends what was started here: winscm and its services, the programs, then the COM-started servers.
    void EndAll();

  private:
    TempDir dir_{"winrt"};
    std::string root_;
    std::string previousRoot_;
    bool hadRoot_ = false;
    std::vector<std::unique_ptr<ChildProcess>> children_;
    std::unique_ptr<ChildProcess> scm_;
};

} // namespace testsupport

// Test helper: a temporary Windows-side root (TALVEX_WINROOT) for the test process and the programs
// it starts, with its registry, registered COM servers and everything started on it.  Letting go
// of it ends the programs started through it and the COM servers the runtime started on its root,
// also when an assertion ended the test early.  One at a time per process.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace testsupport {

class WinInstance {
  public:
    WinInstance();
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

    // The COM servers that the runtime started on this root and that still run.
    std::vector<pid_t> StartedServers() const;
    // Waits (up to the limit, which only keeps a broken run from hanging) until the process is gone.
    static bool WaitGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Ends what was started here: the programs, then the COM-started servers.
    void EndAll();

  private:
    TempDir dir_{"winrt"};
    std::string root_;
    std::string previousRoot_;
    bool hadRoot_ = false;
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

} // namespace testsupport

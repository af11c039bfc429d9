// A temporary instance with the slot file "CM" opened by the test itself, which can play the
// configuration manager (ready byte, queue) or start the manager double on a test database.
#pragma once
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>
#include "notesrt/notesrt.h"
#include "temp_instance.h"
#include "winrt/kernel.h"
#include "CVH_CM_AUInterface.h"
#include "CVH_UT_CMLogon.h"

// A child program with its standard output on a pipe; killed at the end of the test.
class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_file = fdopen(fds[0], "r");
    }
    ~ChildProcess() {
        Kill(SIGKILL);
        if (m_file)
            fclose(m_file);
    }
    // The next line without its line feed; empty at the end.
    std::string ReadLine() {
        char buf[512];
        if (!m_file || !fgets(buf, sizeof buf, m_file))
            return "";
        std::string line(buf);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }
    // Reads until a line that begins with the prefix; empty when the output ends first.
    std::string ReadUntil(const std::string& prefix) {
        for (std::string line = ReadLine(); !line.empty() || !Ended(); line = ReadLine())
            if (line.rfind(prefix, 0) == 0)
                return line;
        return "";
    }
    int Wait() {
        int status = 0;
        if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill(int nSignal) {
        if (m_pid <= 0)
            return;
        kill(m_pid, nSignal);
        if (nSignal == SIGKILL) {
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

  private:
    bool Ended() { return !m_file || feof(m_file); }
    pid_t m_pid = -1;
    FILE* m_file = nullptr;
};

class SlotFileTest : public ::testing::Test {
  protected:
    explicit SlotFileTest(notesrt::testing::IniLines ini = {}) : m_Instance(ini) {
        WinRtSetRoot(WinRoot().c_str());
        EXPECT_EQ(m_File.Open(), NOERROR);
        m_pView = m_File.GetView();
        for (ConfigRequestSlot& slot : m_pView->slots)
            slot.wTaskStatus = TASK_STATUS_STOPPED;
    }
    std::string WinRoot() const { return m_Instance.dataDir() + "/.win"; }
    std::string DataDir() const { return m_Instance.dataDir(); }
    std::string IniArg() const { return m_Instance.iniArg(); }
    void SetReady(BYTE b) { m_pView->header.bReady = b; }

    std::unique_ptr<ChildProcess> StartDouble(const std::string& strDb, int nHoldMs = 0) {
        auto p = std::make_unique<ChildProcess>(
            std::string(TALVEX_TEST_BIN_DIR) + "/configmgr_child_managerdouble",
            std::vector<std::string>{IniArg(), WinRoot(), strDb, std::to_string(nHoldMs), "200"});
        EXPECT_EQ(p->ReadLine(), "ready");
        return p;
    }

    notesrt::testing::TempInstance m_Instance;
    CVH_CM_SlotFile m_File;
    ConfigSlotFile* m_pView = nullptr;
};

// The status a call throws as a bare value, 0 when it throws none.
template <typename F> DWORD Thrown(F f) {
    try {
        f();
    } catch (DWORD dw) {
        return dw;
    }
    return 0;
}

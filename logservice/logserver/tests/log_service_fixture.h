// The whole log service on a temporary instance: winscm with KVGLgPip installed, lqhost, DaoWriter
// and the proxy library registered, the schema library and the default database set.  Records go
// in through tools/logpipesend; rows are read beside DaoWriter.
#pragma once
#include "dao/dao.h"
#include "logcommon/log_pipe_message.h"
#include "testsupport/child_process.h"
#include "testsupport/win_instance.h"
#include "winrt/namedpipeapi.h"
#include "winrt/objbase.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace logtest {

inline const std::string kBin = TALVEX_BIN_DIR;
inline constexpr char kLogDb[] = "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB";

inline void SetNumber(const char* keyPath, const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

inline void SetText(const char* keyPath, const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

inline bool WaitForLogPipe() {
    for (int i = 0; i < 4000; ++i) {
        if (WaitNamedPipeA("\\\\.\\pipe\\KVG_Trisk_LogPipe", 0) || GetLastError() == ERROR_SEM_TIMEOUT)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The log service's programs registered on the root, with `database` its default database; the
// waits of the programs this process and winscm start divided by `divisor`.
inline void PrepareLogService(testsupport::WinInstance& win, const std::string& database, int divisor) {
    ASSERT_TRUE(win.RegisterServer(kBin + "/LogProxy.so"));
    ASSERT_EQ(testsupport::RunProcess({kBin + "/DaoWriter"}).exitCode, 0);
    ASSERT_EQ(testsupport::RunProcess({kBin + "/lqhost"}).exitCode, 0);
    SetText(kLogDb, "SchemaDLL", kBin + "/KVGDB_INS.so");
    // TALVEX_TEST_TRACE in the environment turns the programs' trace files on (with
    // TALVEX_KEEP_TEST_DIRS they stay in the root for a look after the run).
    if (std::getenv("TALVEX_TEST_TRACE"))
        SetNumber(kLogDb, "DebugOn", 1);
    SetText(kLogDb, "DefaultDatabase", database);
    ::setenv("TALVEX_LOG_WAIT_DIVISOR", std::to_string(divisor).c_str(), 1);
}

// winscm started with `env`, the log service installed in it and its pipe served.
inline void StartLogService(testsupport::WinInstance& win, const std::vector<std::string>& env) {
    ASSERT_TRUE(win.StartScm(env));
    ASSERT_TRUE(win.InstallLogService());
    ASSERT_TRUE(WaitForLogPipe());
}

// The first column of every row the query gives, as text; empty when the file cannot be read.
inline std::vector<std::string> ColumnOf(const std::string& sql, const std::string& path) {
    std::vector<std::string> values;
    if (::access(path.c_str(), R_OK) != 0)
        return values;
    try {
        dao::CDaoDatabase db;
        db.Open(path, false, true);
        dao::CDaoRecordset set(&db);
        set.Open(dao::dbOpenSnapshot, sql);
        for (; !set.IsEOF(); set.MoveNext())
            values.push_back(set.GetFieldValue(0).AsText());
    } catch (const std::exception&) {
        values.clear();
    }
    return values;
}

// "<level> <title>" of each exchange row of the database, in order.
inline std::vector<std::string> ExchangeRows(const std::string& path) {
    std::vector<std::string> levels = ColumnOf("SELECT Level FROM Exchange_Body ORDER BY ID", path);
    std::vector<std::string> titles = ColumnOf("SELECT Title FROM Exchange_Body ORDER BY ID", path);
    std::vector<std::string> rows;
    for (size_t i = 0; i < levels.size() && i < titles.size(); ++i)
        rows.push_back(levels[i] + " " + titles[i]);
    return rows;
}

class LogService : public ::testing::Test {
  protected:
    // Waits shortened a hundredfold by default: lqhost's queue starts after 200 ms, its timer runs
    // every 20 ms.
    std::vector<std::string> Env() const { return {"TALVEX_LOG_WAIT_DIVISOR=" + std::to_string(divisor_)}; }

    void SetUp() override {
        database_ = win_.Path("log.mdb");
        PrepareLogService(win_, database_, divisor_);
    }
    void TearDown() override { win_.EndAll(); }

    void StartService(std::vector<std::string> env = {}) {
        std::vector<std::string> all = Env();
        all.insert(all.end(), env.begin(), env.end());
        StartLogService(win_, all);
    }
    bool WaitForPipe() { return WaitForLogPipe(); }

    // tools/logpipesend with the arguments; its output.
    testsupport::ProcessResult Send(std::vector<std::string> args,
                                    std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        args.insert(args.begin(), kBin + "/logpipesend");
        return testsupport::RunProcess(args, limit);
    }

    // A client connection of our own, for records in an order of our choosing.
    HANDLE Connect() {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        for (int i = 0; i < 2000 && pipe == INVALID_HANDLE_VALUE; ++i) {
            pipe = CreateFileA("\\\\.\\pipe\\KVG_Trisk_LogPipe", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
            if (pipe == INVALID_HANDLE_VALUE)
                WaitNamedPipeA("\\\\.\\pipe\\KVG_Trisk_LogPipe", 100);
        }
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
        return pipe;
    }
    static bool Write(HANDLE pipe, const logcommon::LogPipeMessage& m) {
        const std::vector<uint8_t> bytes = logcommon::EncodeLogPipeMessage(m);
        DWORD n = 0;
        return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) != FALSE;
    }
    static logcommon::LogPipeMessage Exchange(const std::string& title) {
        logcommon::LogPipeMessage m;
        m.componentName = "Test";
        m.componentVersion = "1";
        m.machine = "SRV1";
        m.title = title;
        m.clientTime = 46000.5;
        return m;
    }
    static logcommon::LogPipeMessage Trace(const std::string& file, uint32_t line, uint32_t thread,
                                           const std::string& text) {
        logcommon::LogPipeMessage m = Exchange("");
        m.recordType = logcommon::kDebugTraceRecord;
        m.fileName = file;
        m.lineNumber = line;
        m.threadId = thread;
        m.function = "f";
        m.text = text;
        return m;
    }
    static logcommon::LogPipeMessage Transaction(uint32_t subtype, uint32_t key) {
        logcommon::LogPipeMessage m = Exchange("");
        m.recordType = logcommon::kTransactionRecord;
        m.subtype = subtype;
        m.transactionKey = key;
        return m;
    }

    long Count(const std::string& sql, const std::string& path = {}) {
        const std::string file = path.empty() ? database_ : path;
        if (::access(file.c_str(), R_OK) != 0)
            return 0;
        try {
            dao::CDaoDatabase db;
            db.Open(file, false, true);
            dao::CDaoRecordset set(&db);
            set.Open(dao::dbOpenSnapshot, sql);
            long n = 0;
            for (; !set.IsEOF(); set.MoveNext())
                ++n;
            return n;
        } catch (const std::exception&) {
            return -1;
        }
    }
    std::vector<std::string> Column(const std::string& sql, const std::string& path) {
        return ColumnOf(sql, path);
    }
    // Waits until the query counts `expected` rows (or the limit, which only stops a broken run).
    long WaitForCount(const std::string& sql, long expected, const std::string& path = {},
                      std::chrono::seconds limit = std::chrono::seconds(120)) {
        auto end = std::chrono::steady_clock::now() + limit;
        long n = Count(sql, path);
        while (n != expected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            n = Count(sql, path);
        }
        return n;
    }
    // Waits until no process of the program runs.
    bool WaitNoServer(const std::string& program, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!Processes(program).empty()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The programs of the instance whose executable ends with the name (COM-started or not).
    std::vector<pid_t> Processes(const std::string& program) {
        std::vector<pid_t> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
                continue;
            std::error_code ec;
            const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ec).string();
            if (ec || exe.size() < program.size() ||
                exe.compare(exe.size() - program.size(), program.size(), program) != 0)
                continue;
            std::ifstream environ(entry.path() / "environ");
            std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
            if (env.find("TALVEX_WINROOT=" + win_.Root() + std::string(1, '\0')) != std::string::npos)
                found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return found;
    }
    // Titles written more than once.
    long Repeated() { return Count("SELECT Title FROM Exchange_Body GROUP BY Title HAVING Count(*) > 1"); }

    testsupport::WinInstance win_;
    std::string database_;
    int divisor_ = 100;
};

} // namespace logtest

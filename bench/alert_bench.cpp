// Alerts per second through the alert event library, next to the same work done directly: the pipe
// transport to the alerting service next to CallNamedPipeW of the same prebuilt message, and the
// central folder transport next to writing and renaming the same 28 lines.  Also the registry reads
// per alert: the bench stands in front of winrt's key opens, value queries and enumerations.
//   alert_bench [alerts]
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include "alerting/e2e/alert_client.h"
#include "platform/outside/alvsrvc/include/alvsrvc/journal.h"
#include "testsupport/win_instance.h"
#include "winrt/namedpipeapi.h"
#include "perf_line.h"
#include "winrt/registry.h"

namespace {

// Shared by the whole process and atomic because a library may touch the registry from a thread of
// its own. main sets both to zero before each measured loop and divides them by the number of
// alerts afterwards.
std::atomic<long> g_opens{0}, g_reads{0};

// The library's own definition behind the bench's; exits when it is not found.
template <class Fn> Fn Next(const char* mangled) {
    static_assert(std::is_pointer_v<Fn>);
    // RTLD_NEXT searches only the objects after the program in lookup order, so it finds the
    // definition that the bench's function hides. A plain lookup would return the bench's own
    // function, which would then call itself without end.
    void* next = dlsym(RTLD_NEXT, mangled);
    if (next == nullptr) {
        std::fprintf(stderr, "no %s behind the bench\n", mangled);
        std::exit(1);
    }
    return reinterpret_cast<Fn>(next);
}

} // namespace

// In front of winrt's calls for every library of the process (the program exports them).
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    // The static is set on the first call, so the symbol search is paid once and not per alert.
    // The mangled name spells out the parameter types: if the signature changes, the string must
    // change with it, or Next ends the program.
    static auto next = Next<decltype(&RegOpenKeyExW)>("_Z13RegOpenKeyExWP6HKEY__PKDsjjPS0_");
    ++g_opens;
    return next(key, subKey, options, access, result);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    static auto next = Next<decltype(&RegQueryValueExW)>("_Z16RegQueryValueExWP6HKEY__PKDsPjS3_PhS3_");
    // Counted before the call is passed on, so a query that fails or only asks for the size counts
    // as well.
    ++g_reads;
    return next(key, name, reserved, type, data, size);
}

namespace {

using Clock = std::chrono::steady_clock;

// The size is in bytes and, for a string, includes the terminator, as the REG_SZ call in main
// shows.
void SetClient(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                    "Software\\Kelvara Group\\Trisk\\Shared Components\\Alert Client\\Vorholt", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

// The body returns false to fail, which ends the program, so a rate always stands for count
// successful calls. 2000 calls in 0.5 s give 4000 per second.
template <class Body> double PerSecond(long count, Body body) {
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        if (!body(i)) {
            std::fprintf(stderr, "alert %ld failed\n", i);
            std::exit(1);
        }
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// The message the service received, as the sender wrote it (UTF-16 with its terminator).
std::u16string MessageOf(const alvsrvc::JournalEntry& entry) {
    std::string text =
        "Device:" + entry.device + "\nPriority:" + std::to_string(entry.priority) + "\nCENTRALALERT:";
    // The separator goes before every field but the first: the fields A=1 and B=2 become
    // "A:1\rB:2" after "CENTRALALERT:".
    for (size_t i = 0; i < entry.fields.size(); ++i)
        text += (i ? "\r" : "") + entry.fields[i].first + ":" + entry.fields[i].second;
    text += "\n\n" + entry.text;
    return std::u16string(text.begin(), text.end()); // the bench's texts are ASCII
}

} // namespace

int main(int argc, char** argv) {
    const long alerts = argc > 1 ? std::atol(argv[1]) : 2000;
    testsupport::WinInstance win;
    if (!win.StartScm() || !win.InstallAlerting() || !win.InstallAlertingService("", {})) {
        std::fprintf(stderr, "the alerting service cannot be started\n");
        return 1;
    }
    alerte2e::AlertClient client(TALVEX_BIN_DIR "/alerting");
    if (!client.Loaded()) {
        std::fprintf(stderr, "KVEventU cannot be loaded\n");
        return 1;
    }
    auto send = [&](long) { return client.SendVirus(1804, u"EICAR-Test-File", u"eicar.com") == 0; };
    // One alert outside the timing and the counts. It takes the first-use costs, and it must come
    // before the journal is read below, since the message is rebuilt from the last entry.
    send(0);
    g_opens = 0;
    g_reads = 0;
    const std::u16string message = MessageOf(alvsrvc::ReadJournal(win.Root()).back());
    const double library = PerSecond(alerts, send);
    // Taken before the direct loop, so that registry calls made there are not charged to the
    // library.
    const double opens = static_cast<double>(g_opens) / alerts, reads = static_cast<double>(g_reads) / alerts;
    const double direct = PerSecond(alerts, [&](long) {
        char reply[260];
        DWORD read = 0;
        // The length is in bytes and takes in the terminator: 100 characters are sent as 202
        // bytes.
        return CallNamedPipeW(reinterpret_cast<LPCWSTR>(u"\\\\.\\pipe\\Alvend"),
                              const_cast<char16_t*>(message.c_str()),
                              static_cast<DWORD>((message.size() + 1) * 2), reply, sizeof reply, &read,
                              NMPWAIT_USE_DEFAULT_WAIT) != FALSE;
    });
    // Both figures are rates, so the time ratio is the direct rate over the library's: 2500/s
    // against 1000/s means the library takes 2.50x.
    std::printf("pipe: EVENT_SendKVGMessage %.0f alerts/s, CallNamedPipeW of the same message %.0f/s "
                "(library takes %.2fx, aim 3x)\n",
                library, direct, direct / library);
    std::printf("pipe: per alert %.1f key opens and %.1f value reads\n", opens, reads);
    // A rate becomes microseconds per alert: 1000 alerts/s are 1000 us each.
    benchperf::PrintPerf("alert_pipe_time_per_alert", 1e6 / library, "us", 1e6 / direct, "<=3");
    benchperf::PrintPerf("alert_pipe_registry_reads_per_alert", opens + reads, "reads", -1, "-");

    const std::string folder = win.Path("central");
    std::filesystem::create_directories(folder);
    const DWORD toFolder = 2;
    // Turns the same loaded client from the pipe to the folder. The send stays as it was, so the
    // second measure depends on the library picking up these values without being loaded again.
    SetClient("AlertType", REG_DWORD, &toFolder, sizeof toFolder);
    SetClient("Centralized Alerting Path", REG_SZ, folder.c_str(), static_cast<DWORD>(folder.size() + 1));
    g_opens = 0;
    g_reads = 0;
    const double files = PerSecond(alerts, send);
    const double fileReads = static_cast<double>(g_opens + g_reads) / alerts;
    // The section line and 27 fields make the 28 lines.
    std::string lines = "[CentralAlert]\r\n";
    for (int i = 0; i < 27; ++i)
        lines += "szField" + std::to_string(i) + "=EICAR-Test-File in eicar.com\r\n";
    const std::string plainFolder = win.Path("plain");
    std::filesystem::create_directories(plainFolder);
    const double plain = PerSecond(alerts, [&](long i) {
        std::string name = plainFolder + "/" + std::to_string(i);
        // O_EXCL fails on a file that exists, so each round needs its own name, which the loop
        // index gives.
        int fd = ::open((name + ".TMP").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A short write counts as a failure, and the descriptor is closed on either outcome before
        // the rename. The final name thus appears only on a complete file.
        bool ok = fd >= 0 && ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
        if (fd >= 0)
            ::close(fd);
        return ok && std::rename((name + ".TMP").c_str(), (name + ".ALR").c_str()) == 0;
    });
    std::printf("folder: EVENT_SendKVGMessage %.0f alerts/s, writing and renaming 28 lines %.0f/s "
                "(library takes %.2fx, aim 2x)\n",
                files, plain, plain / files);
    std::printf("folder: per alert %.1f key opens and value reads\n", fileReads);
    benchperf::PrintPerf("alert_folder_time_per_alert", 1e6 / files, "us", 1e6 / plain, "<=2");
    benchperf::PrintPerf("alert_folder_registry_reads_per_alert", fileReads, "reads", -1, "-");
    win.EndAll();
    return 0;
}

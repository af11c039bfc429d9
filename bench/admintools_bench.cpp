// The launcher installing a 200 MB payload through the installer stand-in: a silent setup from a
// medium starts msiexec, which copies the package's files; timed until the installer's log shows
// its exit code.  In the same run: cp -a of the same payload.  The two alternate, best of three
// each; prints both times and the ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "setuptools/setup/launcher_machine.h"
#include "perf_line.h"
#include "plutf/utf.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 20;
constexpr size_t kFileBytes = 10u << 20;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteMedium(const fs::path& medium) {
    fs::create_directories(medium / "payload");
    std::string block(kFileBytes, '\0');
    unsigned seed = 7;
    for (char& c : block)
        c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    std::ofstream package(medium / "Vhx.msi");
    package << "[Package]\nProductCode={7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}\nProductName=Bench\n[Files]\n";
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream(medium / "payload" / ("part" + std::to_string(i)), std::ios::binary) << block;
        package << "payload/part" << i << "=payload/part" << i << "\n";
    }
    fs::copy_file(TALVEX_BIN_DIR "/setup", medium / "setup");
}

// One silent install into target; the seconds until the installer reported its exit code.
double Install(const fs::path& medium, const fs::path& target, const fs::path& log) {
    std::ofstream(medium / "setup.ini")
        << "[Setup]\nSilent=1\nProductCode={7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}\n"
           "ProductFile=Vhx.msi\nSkipMSICheck=1\n[Properties]\nTARGETDIR="
        << target.string() << "\n";
    fs::remove(log);
    Clock::time_point start = Clock::now();
    int code = launcher::PlatformRunner().Run(plutf::Utf16FromUtf8((medium / "setup").string()), u"", true);
    if (code != 0) {
        std::fprintf(stderr, "setup ended with %d\n", code);
        std::exit(1);
    }
    while (Read(log).find("Exit code: ") == std::string::npos)
        ::usleep(500);
    double seconds = Seconds(start);
    if (Read(log).find("Exit code: 0\n") == std::string::npos) {
        std::fprintf(stderr, "the installation failed:\n%s", Read(log).c_str());
        std::exit(1);
    }
    return seconds;
}

double Copy(const fs::path& from, const fs::path& to) {
    Clock::time_point start = Clock::now();
    std::string source = from.string(), target = to.string();
    std::vector<char*> argv = {const_cast<char*>("cp"), const_cast<char*>("-a"), source.data(), target.data(),
                               nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) < 0 || status != 0) {
        std::fprintf(stderr, "cp -a failed\n");
        std::exit(1);
    }
    return Seconds(start);
}

} // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("admintools_bench." + std::to_string(::getpid()));
    const fs::path root = dir / "win", medium = dir / "medium";
    fs::create_directories(root / "windows/system32");
    fs::create_symlink(TALVEX_BIN_DIR "/msiexec", root / "windows/system32/msiexec");
    fs::create_symlink(TALVEX_BIN_DIR "/MSI.so", root / "windows/system32/MSI.so");
    ::setenv("TALVEX_WINROOT", root.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // the launcher makes its application even when silent
    WriteMedium(medium);
    const fs::path log = root / "temp/KVG Logs/vhx53inst.log";
    double best = 1e9, baseline = 1e9;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(dir / "target");
        fs::remove_all(dir / "copy");
        // Each install is a fresh one: the product's record goes with the installed files.
        fs::remove_all(root / "registry.db");
        fs::remove_all(root / "registry.db-wal");
        fs::remove_all(root / "registry.db-shm");
        best = std::min(best, Install(medium, dir / "target", log));
        baseline = std::min(baseline, Copy(medium / "payload", dir / "copy"));
    }
    std::printf("launcher install of %d MB: %.3f s, cp -a: %.3f s\n", kFiles * 10, best, baseline);
    benchperf::PrintPerf("admintools_launcher_install_200mb", best, "s", baseline, "<=1.5");
    fs::remove_all(dir);
    return 0;
}

// Peak resident memory and time of one scan of a compression bomb, each scan in a process of its
// own: the engine stand-in of this build (and another build named by ENGINEBOMB_BASELINE_DIR, an
// earlier one say) next to the reference scanner run as its users run it, `clamscan --no-summary`
// with its default limits.  No signature database of the reference scanner can be had offline, so
// it is given one of its own with the one test signature (-d).  The objects are made at run time: a
// zip of 10 GiB of zeros deflated (about 10 MB), the same member followed by a test file, and a
// member of 4095 MiB followed by the test file (no zip64 records, which the reference scanner lacks).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "txscan_direct.h"
#include "platform/outside/txscan32/tests/zip_builder.h"
#include "perf_line.h"

extern char** environ;

namespace {

const std::string kArchivedSignature = "TALVEX-TEST-ARCHIVED-5520";
constexpr double kAimMegabytes = 64;
constexpr double kAimSeconds = 5;

struct Measure {
    bool ran = false;
    double seconds = 0; // the whole process: start, loading, the scan
    double megabytes = 0;
    std::string output;
};

// Runs a program, its output to a file; its peak resident memory from the kernel's account of it.
Measure RunChild(const std::vector<std::string>& argv, const std::string& outputFile) {
    Measure m;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return m;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB
    std::ifstream in(outputFile);
    m.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    m.ran = WIFEXITED(status);
    return m;
}

// The child: one scan by the engine of a directory, its findings and not-scanned reports.
int ScanOnce(const std::string& dir, const std::string& file) {
    benchsupport::Engine engine(dir);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (engine.handle == nullptr || fd < 0)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    benchsupport::ScanObject object = engine.ScanFile(fd);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("found %zu, not scanned %zu, scan %.2f s", object.found, object.notScanned, seconds);
    close(fd);
    return 0;
}

std::string Text(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string text(size, ' ');
    for (char& c : text)
        c = static_cast<char>('a' + rng() % 26);
    return text;
}

void Row(const char* who, const Measure& m, const Measure* against) {
    if (!m.ran) {
        std::printf("  %-28s did not run\n", who);
        return;
    }
    std::string result = m.output.substr(0, m.output.find('\n'));
    std::printf("  %-28s %8.1f MB %7.2f s   %s", who, m.megabytes, m.seconds, result.c_str());
    if (against != nullptr && against->ran)
        std::printf("   (memory x%.2f, time x%.2f of this build)", m.megabytes / against->megabytes,
                    m.seconds / against->seconds);
    std::printf("\n");
}

// The objects, in the directory.
int Make(const std::filesystem::path& dir) {
    const std::string payload = "MZ" + Text(4096, 1) + kArchivedSignature + Text(4096, 2);
    const ziptest::Packed zeros = ziptest::ZerosMember("zeros.bin", 10240);
    std::ofstream(dir / "zeros-10GiB.zip", std::ios::binary) << ziptest::Write({zeros});
    std::ofstream(dir / "bomb-then-file.zip", std::ios::binary)
        << ziptest::Write({zeros, ziptest::Pack({"payload.exe", payload})});
    // The reference scanner reads no zip64 records: the same with a bomb just small enough to need none.
    std::ofstream(dir / "bomb-then-file-4GiB.zip", std::ios::binary)
        << ziptest::Write({ziptest::ZerosMember("zeros.bin", 4095), ziptest::Pack({"payload.exe", payload})});
    std::ofstream(dir / "one.ndb") << "Talvex.Archived:0:*:" << benchsupport::Hex(kArchivedSignature) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--scan") == 0)
        return ScanOnce(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--make") == 0)
        return Make(argv[2]);

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("enginebomb_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<std::string> objects = {"zeros-10GiB.zip", "bomb-then-file.zip",
                                              "bomb-then-file-4GiB.zip"};
    const std::string self = argv[0];
    // Made by a child: a child's peak counts from this process's peak, which stays small so.
    if (!RunChild({self, "--make", dir.string()}, (dir / "made.txt").string()).ran) {
        std::printf("the objects could not be made\n");
        return 1;
    }
    const std::string engineDir = TALVEX_BIN_DIR "/engine";
    const char* baseline = std::getenv("ENGINEBOMB_BASELINE_DIR");
    const bool reference = std::system("command -v clamscan > /dev/null 2>&1") == 0;
    bool met = true;
    std::printf(
        "peak resident memory and time of one scan, each in a process of its own (aims: under %.0f MB, "
        "under %.0f s)\n",
        kAimMegabytes, kAimSeconds);
    for (const std::string& name : objects) {
        const std::string file = (dir / name).string(), out = (dir / "out.txt").string();
        std::printf("%s (%.1f MB)\n", name.c_str(),
                    static_cast<double>(std::filesystem::file_size(file)) / 1e6);
        Measure ours = RunChild({self, "--scan", engineDir, file}, out);
        Row("engine, this build", ours, nullptr);
        std::string measure = "enginebomb." + name;
        for (char& ch : measure)
            ch = std::isalnum(static_cast<unsigned char>(ch)) || ch == '.'
                     ? static_cast<char>(std::tolower(ch))
                     : '_';
        benchperf::PrintPerf((measure + ".peak_rss").c_str(), ours.megabytes, "MB", -1,
                             ("value<" + std::to_string(static_cast<int>(kAimMegabytes))).c_str());
        benchperf::PrintPerf((measure + ".time").c_str(), ours.seconds, "s", -1,
                             ("value<" + std::to_string(static_cast<int>(kAimSeconds))).c_str());
        met = met && ours.ran && ours.megabytes < kAimMegabytes && ours.seconds < kAimSeconds;
        if (baseline != nullptr && *baseline != 0)
            Row("engine, baseline build", RunChild({self, "--scan", baseline, file}, out), &ours);
        if (reference) {
            Measure ref = RunChild({"clamscan", "--no-summary", "-d", (dir / "one.ndb").string(), file}, out);
            ref.output = ref.output.substr(ref.output.rfind(' ', ref.output.find_last_not_of(" \n")) + 1);
            Row("clamscan --no-summary", ref, &ours);
        } else {
            std::printf("  clamscan                     not installed\n");
        }
    }
    std::printf("aims %s\n", met ? "met" : "missed");
    std::filesystem::remove_all(dir);
    return 0;
}

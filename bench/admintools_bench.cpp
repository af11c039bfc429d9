// The administrator tools, each next to its baseline in the same run, best of three:
// - the export and import wizard driven by its script (a program of its own, offscreen) exporting
//   the 2000-document database of the export bench and importing the file back, next to calling the
//   library's ExportSettings and ImportSettings directly; the aim allows the run page's fixed timers
//   and polls (100 ms to release the worker, its 50 ms poll, 100 ms to notice the end) on top;
// - the launcher installing a 200 MB payload through the installer stand-in: a silent setup from a
//   medium starts msiexec, which copies the package's files; timed until the installer's log shows
//   its exit code, next to cp -a of the same payload.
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

#include "settingsxfer/Source/Export_Import_Configuration.h"
#include "installer/product_records.h"
#include "settingsxfer/wizard/Installation.h"
#include "setuptools/setup/launcher_machine.h"
#include "perf_line.h"
#include "plutf/utf.h"
#include "settings_bench_database.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/machine_keys.h"
#include "testsupport/temp_instance.h"

#include <dlfcn.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 20;
constexpr const char* kProductCode = "{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}";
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
    package << "[Package]\nProductCode=" << kProductCode << "\nProductName=Bench\n[Files]\n";
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream(medium / "payload" / ("part" + std::to_string(i)), std::ios::binary) << block;
        package << "payload/part" << i << "=payload/part" << i << "\n";
    }
    fs::copy_file(TALVEX_BIN_DIR "/setup", medium / "setup");
}

// One silent install into target; the seconds until the installer reported its exit code.
double Install(const fs::path& medium, const fs::path& target, const fs::path& log) {
    std::ofstream(medium / "setup.ini")
        << "[Setup]\nSilent=1\nProductCode=" << kProductCode
        << "\nProductFile=Vhx.msi\nSkipMSICheck=1\n[Properties]\nTARGETDIR=" << target.string() << "\n";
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

// The run page's fixed waits that a wizard run pays beyond the library's work.
constexpr double kWizardTimers = 0.25;
constexpr int kWizardDocuments = 2000;

// One scripted wizard run: the check box of the kind, Next through the pages, Finish; the fields as
// VHXEIWIZ_FIELDS gives them, every question answered Yes.  The seconds until the program ended.
double WizardRun(const testsupport::TempInstance& instance, int kind, const std::string& fields) {
    testsupport::ChildOptions options = testsupport::SharedStreams();
    options.outputFile = instance.dataDir() + "/wizard.out";
    options.mergeErrors = true;
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_UI_MESSAGEBOX=yes",
                      "TALVEX_UI_COMMANDS=" + std::to_string(kind) + ",12324,12324,12324,12324,12324,12325",
                      "VHXEIWIZ_FIELDS=" + fields, "NOTES_INI=" + instance.iniPath()};
    Clock::time_point start = Clock::now();
    testsupport::ChildProcess wizard(TALVEX_BIN_DIR "/VHXEIWiz", {}, options);
    const int code = wizard.Started() ? wizard.Wait() : -1;
    const double seconds = Seconds(start);
    const std::string output = testsupport::ReadWholeFile(options.outputFile);
    if (code != 0) {
        std::fprintf(stderr, "the wizard's run ended with %d:\n%s", code, output.c_str());
        std::exit(1);
    }
    return seconds;
}

void WizardHalf() {
    testsupport::TempInstance instance;
    ::setenv("TALVEX_WINROOT", instance.winRoot().c_str(), 1);
    const std::string data = instance.dataDir();
    // The design lets the import find the items' types; the documents are the export bench's.
    const std::string design =
        benchdata::ReadDesignFixture(TALVEX_SOURCE_DIR "/data/fixtures/settingsdesign.json");
    if (!benchdata::MakeDesign(design, eiwizard::kConfigDatabase) ||
        !benchdata::AddSettingsNotes(eiwizard::kConfigDatabase, kWizardDocuments, "Bench") ||
        !testsupport::SetMachineString("SOFTWARE\\Lotus\\Domino\\6.0", "Description", "server") ||
        !testsupport::SetMachineString("SOFTWARE\\Lotus\\Domino\\6.0", "Path", data) ||
        !testsupport::SetMachineString(eiwizard::kProductKey, "Common Directory", TALVEX_BIN_DIR)) {
        std::fprintf(stderr, "cannot set up the wizard's instance\n");
        std::exit(1);
    }
    void* library = dlopen(TALVEX_BIN_DIR "/TalvexExpImp.so", RTLD_NOW | RTLD_LOCAL);
    auto exportFn =
        library ? reinterpret_cast<PFN_ExportSettings>(dlsym(library, "ExportSettings")) : nullptr;
    auto importFn =
        library ? reinterpret_cast<PFN_ImportSettings>(dlsym(library, "ImportSettings")) : nullptr;
    if (exportFn == nullptr || importFn == nullptr) {
        std::fprintf(stderr, "cannot load TalvexExpImp.so: %s\n", dlerror());
        std::exit(1);
    }
    const std::string direct = data + "/direct.ini", viaWizard = data + "/wizard.ini";
    const std::string log = data + "/run.log";
    double exportDirect = 1e9, exportWizard = 1e9, importDirect = 1e9, importWizard = 1e9;
    for (int round = 0; round < 3; ++round) {
        // As the wizard calls them, but on the bench's own runtime session.
        Clock::time_point start = Clock::now();
        if (exportFn(eiwizard::kConfigDatabase, "", direct.c_str(), "Vorholt for Lotus Domino", "5.3.0",
                     "Srv1", 1, log.c_str(), 0, 1, 1) != 0) {
            std::fprintf(stderr, "the direct export failed\n");
            std::exit(1);
        }
        exportDirect = std::min(exportDirect, Seconds(start));
        exportWizard =
            std::min(exportWizard, WizardRun(instance, 1000, "1003=" + viaWizard + ";1004=Srv1;1013=" + log));
        start = Clock::now();
        if (int code =
                importFn(eiwizard::kConfigDatabase, "", direct.c_str(), 0, "Srv1", 1, log.c_str(), 0, 1, 1)) {
            std::fprintf(stderr, "the direct import failed (%#x):\n%s", code,
                         testsupport::ReadWholeFile(log).c_str());
            std::exit(1);
        }
        importDirect = std::min(importDirect, Seconds(start));
        importWizard =
            std::min(importWizard, WizardRun(instance, 1001, "1009=" + viaWizard + ";1008=Srv1;1013=" + log));
    }
    dlclose(library);
    if (testsupport::ReadWholeFile(viaWizard) != testsupport::ReadWholeFile(direct)) {
        std::fprintf(stderr, "the wizard's export differs from the direct one\n");
        std::exit(1);
    }
    std::printf("wizard export of %d documents: %.3f s, ExportSettings: %.3f s = %.2f x\n", kWizardDocuments,
                exportWizard, exportDirect, exportWizard / exportDirect);
    std::printf("wizard import of %d documents: %.3f s, ImportSettings: %.3f s = %.2f x\n", kWizardDocuments,
                importWizard, importDirect, importWizard / importDirect);
    std::printf("aim: within 1.1 x the direct call plus %.2f s of the run page's timers and polls\n",
                kWizardTimers);
    char aim[64];
    std::snprintf(aim, sizeof aim, "value<=%.4g", 1.1 * exportDirect + kWizardTimers);
    benchperf::PrintPerf("admintools_wizard_export_2000_documents", exportWizard, "s", exportDirect, aim);
    std::snprintf(aim, sizeof aim, "value<=%.4g", 1.1 * importDirect + kWizardTimers);
    benchperf::PrintPerf("admintools_wizard_import_2000_documents", importWizard, "s", importDirect, aim);
}

} // namespace

int main() {
    WizardHalf();
    const fs::path dir = fs::temp_directory_path() / ("admintools_bench." + std::to_string(::getpid()));
    const fs::path root = dir / "win", medium = dir / "medium";
    fs::create_directories(root / "windows/system32");
    fs::create_symlink(TALVEX_BIN_DIR "/msiexec", root / "windows/system32/msiexec");
    fs::create_symlink(TALVEX_BIN_DIR "/MSI.so", root / "windows/system32/MSI.so");
    ::setenv("TALVEX_WINROOT", root.c_str(), 1); // the wizard's instance is gone with its root
    ::setenv("QT_QPA_PLATFORM", "none", 1); // a silent install shows nothing and needs no window platform
    WriteMedium(medium);
    const fs::path log = root / "temp/KVG Logs/vhx53inst.log";
    double best = 1e9, baseline = 1e9;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(dir / "target");
        fs::remove_all(dir / "copy");
        // Each install is a fresh one: the product's record goes with the installed files.  The
        // registry itself stays, as on an installed system.
        installer::RemoveRecord(kProductCode);
        best = std::min(best, Install(medium, dir / "target", log));
        baseline = std::min(baseline, Copy(medium / "payload", dir / "copy"));
    }
    std::printf("launcher install of %d MB: %.3f s, cp -a: %.3f s\n", kFiles * 10, best, baseline);
    benchperf::PrintPerf("admintools_launcher_install_200mb", best, "s", baseline, "<=1.5");
    fs::remove_all(dir);
    return 0;
}

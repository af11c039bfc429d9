// The Outbreak service's data feed: records per second it hands to 16 rules (one IdAttCountInTime
// trigger each) from 4 submitting processes, next to a bare consumer loop of the transport taking
// the same records; and the time of a reload that builds 255 rules.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "KVGShMem.h"
#include "outbreak/service/ObProductManager.h"
#include "outbreak/service/testfixture/ObServiceRoot.h"
#include "perf_line.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSubmitters = 4;
const std::u16string kTestModule = TALVEX_TEST_BIN_DIR_U u"/obmodules/obtestmodule.so";
constexpr int kPerSubmitter = 500;

fs::path MakeRoot() {
    char pattern[] = "/tmp/outbreak_feed_bench.XXXXXX";
    fs::path root = ::mkdtemp(pattern);
    ::setenv("TALVEX_WINROOT", root.c_str(), 1);
    ::setenv("TALVEX_PROGRAM_DIR", root.c_str(), 1);
    return root;
}

std::u16string RecordName(int process, int record) {
    std::string n = std::to_string(process) + "_" + std::to_string(record % 1000);
    return std::u16string(n.begin(), n.end()) + u".doc";
}

// The submitting processes on a thread of their own while the caller consumes.
std::thread StartSubmitters(bool* ok) {
    return std::thread(
        [ok] { *ok = obfixture::SubmitFromProcesses(kSubmitters, kPerSubmitter, RecordName); });
}

HMODULE LoadKeys(const fs::path& root) {
    std::string wizard = (root / "product" / "RuleWiz").string();
    return LoadLibraryExW(std::u16string(wizard.begin(), wizard.end()).c_str(), nullptr,
                          LOAD_LIBRARY_AS_DATAFILE);
}

constexpr uint64_t kTotal = uint64_t(kSubmitters) * kPerSubmitter;

// Microseconds per record the bare consumer takes; negative when the run failed.
double BareConsumer() {
    if (Svc_Initialize() == 0)
        return -1;
    auto start = Clock::now();
    bool submitted = false;
    std::thread submitters = StartSubmitters(&submitted);
    uint64_t taken = 0;
    while (taken < kTotal) {
        void* data = nullptr;
        unsigned int size = 0, token = 0;
        if (!Svc_Wait4NewData(5000, &data, &size, &token))
            break;
        Svc_ReleaseData(token);
        ++taken;
    }
    double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    submitters.join();
    bool ok = submitted && taken == kTotal;
    Svc_Uninitialize();
    return ok ? micros / kTotal : -1;
}

void WriteRules(const fs::path& root, int count) {
    std::vector<obrules::RuleItem> rules;
    rules.reserve(count);
    for (int i = 0; i < count; ++i) {
        std::string stamp = "fe" + std::to_string(i);
        // A limit no key reaches and an hour's window: nothing fires while measured.
        rules.push_back(obfixture::IdAttRule(u"R", u"<BN>100000000<EN><BH>1 h 0<EH>", {u"T"},
                                             std::u16string(stamp.begin(), stamp.end()), kTestModule));
    }
    std::vector<const obrules::RuleItem*> pointers;
    for (const auto& rule : rules)
        pointers.push_back(&rule);
    obfixture::WriteServiceRoot(root, root / "product", pointers);
}

ObRuleHost QuietHost() {
    ObRuleHost host;
    host.log = [](int, bool, const std::vector<std::u16string>&) {};
    return host;
}

// Microseconds per record the feed hands to 16 rules; negative when the run failed.
double Feed(const fs::path& root) {
    WriteRules(root, 16);
    HMODULE keys = LoadKeys(root);
    if (keys == nullptr || Svc_Initialize() == 0)
        return -1;
    double result = -1;
    {
        ObProductManager manager(keys, 0x0409, QuietHost());
        manager.LoadCatalogue();
        auto start = Clock::now();
        manager.StartFeed();
        bool submitted = false;
        std::thread submitters = StartSubmitters(&submitted);
        auto limit = Clock::now() + std::chrono::minutes(5);
        while (manager.RecordsFed() < kTotal && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        submitters.join();
        if (submitted && manager.RecordsFed() == kTotal)
            result = micros / kTotal;
        manager.Shutdown();
    }
    Svc_Uninitialize();
    FreeLibrary(keys);
    return result;
}

// Milliseconds of a reload that builds 255 rules from the rule file.
double Reload(const fs::path& root) {
    WriteRules(root, 255);
    HMODULE keys = LoadKeys(root);
    if (keys == nullptr)
        return -1;
    double millis = -1;
    {
        ObProductManager manager(keys, 0x0409, QuietHost());
        manager.LoadCatalogue(); // the first build, then the reload measured
        auto start = Clock::now();
        manager.LoadCatalogue();
        millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        manager.Shutdown();
    }
    FreeLibrary(keys);
    return millis;
}

} // namespace

// "reload" as the argument measures the reload alone.
int main(int argc, char** argv) {
    fs::path root = MakeRoot();
    if (argc > 1 && std::string(argv[1]) == "reload") {
        double reload = Reload(root);
        std::printf("reload of 255 rules %.1f ms\n", reload);
        benchperf::PrintPerf("outbreak_feed.reload_255_rules", reload, "ms", -1, "-");
        return reload >= 0 ? 0 : 1;
    }
    if (PP_Initialize() == 0)
        return 1;
    double bare = BareConsumer();
    double feed = Feed(root);
    double reload = Reload(root);
    std::printf(
        "bare consumer %.3f us/record, feed to 16 rules %.3f us/record, reload of 255 rules %.1f ms\n", bare,
        feed, reload);
    // At least half the bare consumer's records per second: at most twice its time per record.
    benchperf::PrintPerf("outbreak_feed.16_rules_vs_bare_consumer", feed, "us/record", bare, "<=2");
    benchperf::PrintPerf("outbreak_feed.reload_255_rules", reload, "ms", -1, "-");
    PP_Uninitialize();
    std::error_code error;
    fs::remove_all(root, error);
    return bare > 0 && feed > 0 && reload >= 0 ? 0 : 1;
}

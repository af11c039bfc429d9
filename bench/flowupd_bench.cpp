// The streaming update against lighttpd on loopback: a run that installs one 64 MB archive of 100
// items next to curl fetching it, unzip and sha256sum of its items; and a no-change run over 20
// archives next to 21 conditional requests by one curl.  Best of three each; prints the times and
// their ratios (aims: within 1.5x and 2x).  Usage: flowupd_bench [megabytes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#include "streamupdate/include/flowupd.h"
#include "streamupdate/src/state_store.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "testsupport/update_site.h"
#include "testsupport/win_instance.h"
#include "perf_line.h"

namespace fs = std::filesystem;
using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock measures elapsed wall time, so waiting on the network or on a child process
// counts too.
double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The time covers the start of /bin/sh and of each program the command runs. A nonzero exit is
// reported on stderr, and the elapsed time is returned either way.
double Shell(const std::string& command) {
    auto start = Clock::now();
    ProcessResult result = RunProcess({"/bin/sh", "-c", command}, std::chrono::minutes(5));
    if (result.exitCode != 0)
        std::fprintf(stderr, "failed: %s\n%s\n", command.c_str(), result.output.c_str());
    return Seconds(start);
}

// Loads the update library and fills in what RunUpdate is given, so that loading and setup stay
// outside the time Timed measures. The strings are copied into the members, so the host doesn't
// depend on the constructor's arguments afterwards.
struct Host {
    RunUpdateFunction run = nullptr;
    StreamingUpdateAppInfo app;
    StreamingUpdateSettings settings;
    Host(const std::string& rules, const std::string& url, const std::string& db) {
        void* handle = dlopen(TALVEX_BIN_DIR "/flowupd.so", RTLD_NOW);
        // A library that doesn't load or a missing symbol leaves run null; Timed then sets ok to
        // false instead of calling through it.
        run = handle ? reinterpret_cast<RunUpdateFunction>(dlsym(handle, "RunUpdate")) : nullptr;
        app.applicationName = "Bench";
        app.rulesDirectory = rules;
        app.engineVersion = "1";
        app.ruleSetVersion = "1";
        settings.url = url;
        settings.ini = "update.ini.sig";
        settings.dbpath = db;
    }
    double Timed(bool& ok) {
        auto start = Clock::now();
        ok = run && run(&app, &settings, "bench");
        return Seconds(start);
    }
};

// Puts the site's key and fingerprint into the rules directory under fixed names. It has to come
// before the host's first run on that directory, and it overwrites copies already there.
void Prepare(const UpdateSite& site, const std::string& rules) {
    fs::create_directories(rules);
    fs::copy_file(site.KeyFile(), rules + "/public.key", fs::copy_options::overwrite_existing);
    fs::copy_file(site.FingerprintFile(), rules + "/fingerprint", fs::copy_options::overwrite_existing);
}

} // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    WinInstance win;
    TempDir dir("flowupd-bench");
    UpdateSite site(dir / "site");
    SiteArchive big{"big", "big.zip", 60, "1+", "1+", "", {}};
    // Integer division sets the item size: 64 MB gives 67108864 / 100 = 671088 bytes each, 64
    // bytes short of the full size in total. Each item gets a different second argument to
    // NoiseBytes.
    for (int i = 0; i < 100; ++i)
        big.items.push_back({"item" + std::to_string(i), "item" + std::to_string(i) + ".dat", "big", "1",
                             NoiseBytes(megabytes * (1 << 20) / 100, i + 1), ""});
    site.WriteArchive(big);
    site.WriteCatalogue({big});
    Lighttpd server(site.DocumentRoot(), dir.Path());
    if (!server.Running()) {
        std::fprintf(stderr, "lighttpd did not start\n");
        return 1;
    }
    // curl needs the full path, including the directory named by the key hash, while the host is
    // given just the server's URL and the catalogue's name.
    std::string zip = server.Url() + "/" + site.KeyHash() + "/big.zip";
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        // Both sides start each round with no files from the round before. remove_all accepts a
        // path that doesn't exist, so the first round passes here as well.
        fs::remove_all(dir / "rules"), fs::remove_all(dir / "db"), fs::remove_all(dir / "plain");
        Prepare(site, dir / "rules");
        Host host(dir / "rules", server.Url(), dir / "db");
        host.app.applicationName = "Bench" + std::to_string(round); // no installed state from earlier rounds
        bool ok = false;
        ours = std::min(ours, host.Timed(ok));
        // Items are numbered 0 to 99, so item99.dat is the last one; a run that reports success
        // without having installed it still counts as failed.
        if (!ok || !fs::exists(dir / "rules/big/item99.dat"))
            std::fprintf(stderr, "the install run failed\n");
        // The && chain stops at the first step that fails, so the shell's exit code covers all of
        // them. The time includes making the directory and starting the three programs.
        theirs = std::min(theirs, Shell("mkdir -p '" + dir / "plain" + "' && cd '" + dir / "plain" +
                                        "' && curl -s -o big.zip '" + zip +
                                        "' && unzip -q -o big.zip && sha256sum item*.dat >/dev/null"));
    }
    std::printf(
        "install %zu MB, 100 items: flowupd %.3f s, curl+unzip+sha256sum %.3f s, ratio %.2f (aim 1.5)\n",
        megabytes, ours, theirs, ours / theirs);
    benchperf::PrintPerf("flowupd.install_vs_curl_unzip_sha256sum", ours, "s", theirs, "<=1.5");

    UpdateSite many(dir / "many");
    std::vector<SiteArchive> archives;
    for (int i = 0; i < 20; ++i)
        archives.push_back(
            {"a" + std::to_string(i),
             "a" + std::to_string(i) + ".zip",
             60,
             "1+",
             "1+",
             "",
             {{"i" + std::to_string(i), "i" + std::to_string(i) + ".cf", "", "1", NoiseBytes(4000, i), ""}}});
    for (const auto& archive : archives)
        many.WriteArchive(archive);
    many.WriteCatalogue(archives);
    Lighttpd manyServer(many.DocumentRoot(), dir / "many");
    Prepare(many, dir / "rules2");
    Host host(dir / "rules2", manyServer.Url(), dir / "db2");
    bool ok = false;
    // This run's time is dropped: it installs the 20 archives, and the files and state it leaves
    // are what make the later runs no-change runs. The same host, and so the same application
    // name, must be used for those.
    host.Timed(ok);
    if (!ok)
        std::fprintf(stderr, "the first run over 20 archives failed\n");
    // The condition * matches whatever version the server has, so it can answer that nothing
    // changed without sending the body. The 21 requests are the catalogue and the 20 archives,
    // each URL with an -o of its own.
    std::string curl = "curl -s -0 -H 'If-None-Match: *'";
    curl += " -o /dev/null '" + manyServer.Url() + "/" + many.KeyHash() + "/update.ini.sig'";
    for (const auto& archive : archives)
        curl += " -o /dev/null '" + manyServer.Url() + "/" + many.KeyHash() + "/" + archive.filename + "'";
    double unchanged = 1e9, conditional = 1e9;
    // The state entries, U:a0 to U:a19 under the host's application name, are reset before the
    // clock starts, so writing them isn't part of the measured time.
    for (int round = 0; round < 3; ++round) {
        for (const auto& archive : archives) // every archive due again
            flowupd::WriteStateDword(host.app.applicationName, "U:" + archive.section, 1);
        unchanged = std::min(unchanged, host.Timed(ok));
        conditional = std::min(conditional, Shell(curl));
    }
    std::printf("no-change run over 20 archives: flowupd %.3f s, 21 conditional curl requests %.3f s, ratio "
                "%.2f (aim 2)\n",
                unchanged, conditional, unchanged / conditional);
    benchperf::PrintPerf("flowupd.no_change_vs_conditional_curl", unchanged, "s", conditional, "<=2");
    return 0;
}

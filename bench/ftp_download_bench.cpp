// Fetching a 256 MB package from the loopback FTP server: the download library's ULKA_DRV_Download
// against `curl -s -o`, alternating in one run, best of five each; prints both and their ratio.
// Usage: ftp_download_bench [megabytes] [library], the library defaulting to the built UlkaLib.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "perf_line.h"
#include "updatelibs/download/UlkaLib.h"
#include "testsupport/files.h"
#include "testsupport/child_process.h"
#include "testsupport/ftp_server.h"
#include "testsupport/temp_dir.h"
#include "winrt/libloader.h"

namespace fs = std::filesystem;
using namespace testsupport;

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::string library = argc > 2 ? argv[2] : TALVEX_BIN_DIR "/UlkaLib.dll";
    testsupport::TempDir dir;
    fs::create_directories(dir.Path("site/pub"));
    fs::create_directories(dir.Path("in"));
    {
        // The product is computed in 64 bits and the cast keeps the low byte after the shift: i =
        // 0, 1, 2 give the bytes 0, 187, 119. The same 1 MiB block is written once per megabyte,
        // so the file is exactly megabytes << 20 bytes long, which the size check below relies on.
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        FILE* f = std::fopen(dir.Path("site/pub/dat-4322.zip").c_str(), "wb");
        for (size_t i = 0; i < megabytes; ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    FtpServerOptions options;
    options.root = dir.Path("site");
    FtpTestServer server(options, dir.Path(""));
    if (!server.Running()) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return 1;
    }
    HMODULE module = LoadLibraryA(library.c_str());
    auto initialise =
        reinterpret_cast<decltype(&ULKA_DRV_Initialise)>(GetProcAddress(module, "ULKA_DRV_Initialise"));
    auto setUser = reinterpret_cast<decltype(&ULKA_SetUserInfo)>(GetProcAddress(module, "ULKA_SetUserInfo"));
    auto download =
        reinterpret_cast<decltype(&ULKA_DRV_Download)>(GetProcAddress(module, "ULKA_DRV_Download"));
    // A missing entry point ends the benchmark here, before a null pointer could be called.
    if (!initialise || !setUser || !download) {
        std::fprintf(stderr, "cannot load %s\n", library.c_str());
        return 1;
    }
    // Initialisation and the account come before the first download, whose own arguments name
    // neither the server nor the user.
    initialise(nullptr, 1);
    setUser("update", "s3cret", server.HostSetting().c_str(), "/pub");
    // The library is given a directory ending in a backslash, the Windows separator; the checks
    // below look up the same directory with a forward slash.
    std::string destination = dir.Path("in") + "\\";
    std::string url = "ftp://update:s3cret@" + server.HostSetting() + "/pub/dat-4322.zip";

    auto seconds = [](auto start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double bestLib = 1e9, bestCurl = 1e9;
    for (int round = 0; round < 5; ++round) {
        // The old copy must go first, or the size check could pass on a file left by an earlier
        // round. The first round has nothing to remove, which is no error.
        fs::remove(dir.Path("in/dat-4322.zip"));
        auto start = std::chrono::steady_clock::now();
        int result = download(0, 1, "4321", 0, destination.c_str());
        double t = seconds(start);
        // The call passes 4321 and must leave dat-4322.zip. The size is looked up only after a
        // result of 0, and for 256 MB it must be 268435456 bytes. A failed download ends the
        // benchmark, so it never enters the best time.
        if (result != 0 || fs::file_size(dir.Path("in/dat-4322.zip")) != megabytes << 20) {
            std::fprintf(stderr, "ULKA_DRV_Download gave %d\n", result);
            return 1;
        }
        bestLib = std::min(bestLib, t);

        fs::remove(dir.Path("curl.out"));
        start = std::chrono::steady_clock::now();
        // curl's time includes starting its process, while the library is called inside this one.
        ProcessResult curl = RunProcess({"/usr/bin/curl", "-s", "-o", dir.Path("curl.out"), url});
        t = seconds(start);
        if (curl.exitCode != 0) {
            std::fprintf(stderr, "curl gave %d: %s\n", curl.exitCode, curl.output.c_str());
            return 1;
        }
        bestCurl = std::min(bestCurl, t);
    }
    std::printf("%zu MB, best of 5: ULKA_DRV_Download %.3f s, curl %.3f s, ratio %.2f\n", megabytes, bestLib,
                bestCurl, bestLib / bestCurl);
    // The size is part of the name, as in ftp_download.256mb_vs_curl, so runs of different sizes
    // are reported apart.
    const std::string name = "ftp_download." + std::to_string(megabytes) + "mb_vs_curl";
    benchperf::PrintPerf(name.c_str(), bestLib, "s", bestCurl, "<=1.2");
    FreeLibrary(module);
    return 0;
}

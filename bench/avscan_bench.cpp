// The stand-in anti-virus engine over ~100 MB of clean mixed data (text, binary, zip archives),
// next to plain multi-pattern searches of the same signatures over the same bytes; and over a corpus
// of containers and encodings next to the reference scanner with the same one signature.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include "txscan32.h"
#include "txscan_direct.h"
#include "platform/outside/txscan32/tests/zip_builder.h"
#include "perf_gbench.h"

namespace {

// The built engine, or another build of it named by AVSCAN_BENCH_ENGINE_DIR (to compare two builds
// on the same corpus in the same run of the machine).
std::string EngineDir() {
    // Null is tested before the first character is read. An empty variable counts as unset and
    // gives the built engine's directory.
    const char* other = std::getenv("AVSCAN_BENCH_ENGINE_DIR");
    return other != nullptr && *other != 0 ? other : std::string(TALVEX_BIN_DIR) + "/engine";
}

// The shipped signatures as byte strings, read from the signature files.
std::vector<std::string> Signatures() {
    // The bytes come from the same directory that the engine is loaded from, so another build is
    // compared on its own signatures. A file that does not open gives no lines and adds nothing.
    std::vector<std::string> out;
    for (const char* name : {"txscan32.dat", "txextra1.dat"}) {
        std::ifstream in(EngineDir() + "/" + name);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("sig ", 0) != 0)
                continue;
            // The hex is whatever follows the last space. The "sig " prefix already holds one
            // space, so rfind finds one on each line that gets here.
            std::string hex = line.substr(line.rfind(' ') + 1);
            std::string bytes;
            // Two digits make one byte: "4d5a" becomes the bytes 0x4d and 0x5a. A single digit
            // left at the end is dropped, and stoi throws when a pair does not start with a hex
            // digit.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            out.push_back(bytes);
        }
    }
    return out;
}

struct Corpus {
    std::vector<std::string> objects;
    // Sum of the object sizes. The benchmarks multiply it by their iterations to report
    // throughput.
    size_t bytes = 0;
    std::string path; // all objects one after the other, for grep
};

// Built on the first call and kept until exit. The benchmarks call it before their timed loop, so
// the building is not measured. The fixed seed makes the generated text and binary data the same
// in each run, which keeps two runs comparable.
const Corpus& TheCorpus() {
    static Corpus corpus = [] {
        Corpus c;
        std::mt19937_64 rng(42);
        const char* words[] = {"mail",    "server",    "the",     "document", "attachment",
                               "report",  "quarterly", "meeting", "invoice",  "schedule",
                               "project", "status",    "update",  "Talvex"};
        // Whole words are added until the size is reached, so the result can be a few bytes longer
        // than asked. About one separator in twelve is a newline, which gives grep lines of
        // ordinary length.
        auto text = [&](size_t size) {
            std::string s;
            while (s.size() < size) {
                s += words[rng() % (sizeof words / sizeof *words)];
                s += (rng() % 12 == 0) ? '\n' : ' ';
            }
            return s;
        };
        // Filled eight random bytes at a time. The min keeps the last copy inside the string: a
        // size of 10 takes 8 bytes and then 2.
        auto binary = [&](size_t size) {
            std::string s(size, '\0');
            for (size_t i = 0; i < size; i += 8) {
                uint64_t v = rng();
                std::memcpy(&s[i], &v, std::min<size_t>(8, size - i));
            }
            return s;
        };
        // The size is tested before an object is made, so the corpus ends with the object that
        // reaches 100 MiB and exceeds it by less than that object.
        while (c.bytes < 100u * 1024 * 1024) {
            // The object's number picks its kind. Of each ten, 0 to 4 are text of 512 KiB to about
            // 1.5 MiB, 5 to 8 are binary of 512 KiB to 2.5 MiB, and 9 is a zip with three members.
            size_t kind = c.objects.size() % 10;
            std::string object;
            if (kind < 5)
                object = text(512 * 1024 + rng() % (1024 * 1024));
            else if (kind < 9)
                object = binary(512 * 1024 + rng() % (2 * 1024 * 1024));
            else
                object = ziptest::Build({{"letter.txt", text(800 * 1024), 8},
                                         {"tool.exe", binary(300 * 1024), 0},
                                         {"notes.doc", text(400 * 1024), 8}});
            c.bytes += object.size();
            c.objects.push_back(std::move(object));
        }
        // The process id keeps two runs at the same time from writing the same file. main removes
        // it at the end.
        c.path =
            (std::filesystem::temp_directory_path() / ("avscan_bench_" + std::to_string(getpid()))).string();
        // The stream is closed when the lambda returns, so the file is complete before a caller
        // can hand its path to grep.
        std::ofstream out(c.path, std::ios::binary);
        for (const std::string& o : c.objects)
            out << o;
        return c;
    }();
    return corpus;
}

using benchsupport::Engine;

// Shared by the two benchmarks below, which differ only in the archives flag. The engine is a
// function static: it is loaded once, before the timed loop, and used again by the second
// benchmark.
void EngineScan(benchmark::State& state, bool archives) {
    const Corpus& c = TheCorpus();
    static Engine engine(EngineDir());
    // Leaves before the loop, so Scan is not called without a handle.
    if (engine.handle == nullptr) {
        state.SkipWithError("engine not initialised");
        return;
    }
    size_t found = 0;
    for (auto _ : state)
        for (const std::string& o : c.objects)
            found += engine.Scan(o, archives);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    // A sum over all iterations, not per pass: one hit in each pass shows as 3 after three
    // iterations.
    state.counters["found"] = static_cast<double>(found);
}

// This is the run that main pairs with grep, which also reads the objects' bytes as they stand.
void BM_EngineRaw(benchmark::State& state) {
    EngineScan(state, false);
}
void BM_EngineWithArchives(benchmark::State& state) {
    EngineScan(state, true);
}

// A corpus of containers and encodings made with the system's tools: every tenth payload carries
// the "Talvex.Archived" signature.  Kept as files, for the reference scanner that reads them too.
struct FileCorpus {
    std::string dir;
    std::vector<std::string> objects;
    // Size of the packed objects as read back from disk, not of the payloads inside them.
    size_t bytes = 0;
    // Payloads that got the signature. Both container benchmarks report it as "expected", next to
    // the number they found.
    size_t infected = 0;
    // Stays false when a command fails. The benchmarks then skip instead of measuring a partial
    // corpus.
    bool ok = false;
};

// Used both for the payloads and for the reference scanner's database, so the two cannot drift
// apart. The payload words are lower-case letters only, so it cannot turn up in them by chance.
const std::string kArchivedSignature = "TALVEX-TEST-ARCHIVED-5520";

bool g_fileCorpusMade = false;

const FileCorpus& TheFileCorpus() {
    static FileCorpus corpus = [] {
        // Set before any file is written, so that main also removes the directory of a corpus that
        // was given up half way.
        g_fileCorpusMade = true;
        FileCorpus c;
        c.dir =
            (std::filesystem::temp_directory_path() / ("avscan_files_" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(c.dir + "/work");
        std::mt19937_64 rng(7);
        const char* words[] = {"mail", "server", "invoice", "schedule", "project", "status", "quarterly"};
        auto text = [&](size_t size) {
            std::string s;
            while (s.size() < size) {
                s += words[rng() % (sizeof words / sizeof *words)];
                s += (rng() % 12 == 0) ? '\n' : ' ';
            }
            return s;
        };
        // Each kind: the command that makes obj.<ext> from payload.exe in the work directory.
        const std::vector<std::pair<std::string, std::string>> kinds = {
            {"zip", "zip -q obj.zip payload.exe"},
            {"tgz", "tar czf obj.tgz payload.exe"},
            {"7z", "7z a -bd -bso0 -bsp0 -y obj.7z payload.exe"},
            {"gz", "gzip -c payload.exe > obj.gz"},
            {"bz2", "bzip2 -c payload.exe > obj.bz2"},
            {"xz", "xz -c payload.exe > obj.xz"},
            {"eml",
             "(printf 'From: a@example.com\\nTo: b@example.com\\nSubject: s\\nMIME-Version: 1.0\\n"
             "Content-Type: multipart/mixed; boundary=\"b\"\\n\\n--b\\nContent-Type: "
             "application/octet-stream; name=\"payload.exe\"\\nContent-Transfer-Encoding: base64\\n\\n'; "
             "base64 payload.exe; printf -- '--b--\\n') > obj.eml"},
            {"uue", "uuencode payload.exe payload.exe > obj.uue"},
            {"zipzip", "zip -q inner.zip payload.exe && zip -q obj.zipzip inner.zip && rm inner.zip"},
            {"txt", "cp payload.exe obj.txt"},
        };
        // The commands run here with fixed names, payload.exe in and obj.<ext> out. Finished
        // objects are moved one level up.
        const std::string work = c.dir + "/work";
        // 120 objects over ten kinds make twelve of each. The signature goes into the middle of
        // payloads 3, 13, 23 and so on to 113, twelve in all.
        for (int i = 0; i < 120; ++i) {
            std::string payload = text(100 * 1024 + rng() % (400 * 1024));
            if (i % 10 == 3) {
                payload.insert(payload.size() / 2, kArchivedSignature);
                ++c.infected;
            }
            // The temporary stream is closed at the end of this statement, so the payload is fully
            // written before the command reads it.
            std::ofstream(work + "/payload.exe", std::ios::binary | std::ios::trunc) << payload;
            const auto& kind = kinds[static_cast<size_t>(i) % kinds.size()];
            std::string command = "cd '" + work + "' && " + kind.second + " 2>/dev/null";
            // A missing tool also ends here, with ok still false.
            if (std::system(command.c_str()) != 0)
                return c;
            std::string name = c.dir + "/" + std::to_string(i) + "." + kind.first;
            // Moving the object away matters for the next round of the same kind: zip and 7z would
            // add to an archive they find under that name instead of starting a new one.
            std::filesystem::rename(work + "/obj." + kind.first, name);
            // The engine gets the bytes from memory, the reference scanner reads the same files
            // from disk.
            std::ifstream in(name, std::ios::binary);
            c.objects.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            c.bytes += c.objects.back().size();
        }
        std::filesystem::remove_all(work);
        // The reference scanner's database: the same one signature.
        std::ofstream(c.dir + "/one.ndb")
            << "Talvex.Archived:0:*:" << benchsupport::Hex(kArchivedSignature) << "\n";
        c.ok = true;
        return c;
    }();
    return corpus;
}

// Reads the corpus first, then loads an engine of its own, apart from the one in EngineScan.
void BM_EngineContainers(benchmark::State& state) {
    const FileCorpus& c = TheFileCorpus();
    static Engine engine(EngineDir());
    if (!c.ok || engine.handle == nullptr) {
        state.SkipWithError("corpus or engine missing");
        return;
    }
    size_t found = 0;
    for (auto _ : state)
        for (const std::string& o : c.objects)
            found += engine.Scan(o, true) != 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    // An object counts once per pass whatever Scan returns above zero, and the sum is divided by
    // the passes: 36 hits in three iterations give 12, which can be compared with "expected".
    state.counters["infected_objects"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["expected"] = static_cast<double>(c.infected);
}

// The reference scanner on the same files with the same one signature (process start and database
// load included: with one signature they are a few milliseconds of the run).
void BM_ReferenceScannerContainers(benchmark::State& state) {
    const FileCorpus& c = TheFileCorpus();
    if (!c.ok || std::system("command -v clamscan > /dev/null 2>&1") != 0) {
        state.SkipWithError("corpus or reference scanner missing");
        return;
    }
    // The shell truncates reference.txt on each run, so after the loop it holds the lines of the
    // last iteration only. That is why the count below is not divided by the iterations.
    std::string command = "clamscan --no-summary --infected --stdout -d '" + c.dir + "/one.ndb' '" + c.dir +
                          "' --exclude=one.ndb > '" + c.dir + "/reference.txt' 2>/dev/null";
    // Only -1, no process started, is an error. clamscan exits with 1 when it finds something,
    // which is the normal result here.
    for (auto _ : state)
        if (std::system(command.c_str()) == -1)
            state.SkipWithError("reference scanner did not run");
    std::ifstream in(c.dir + "/reference.txt");
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        lines += line.find("FOUND") != std::string::npos;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    state.counters["infected_objects"] = static_cast<double>(lines);
    state.counters["expected"] = static_cast<double>(c.infected);
}

void BM_GrepFixedStrings(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    std::string patterns = c.path + ".patterns";
    {
        // The inner block closes the pattern file before grep opens it.
        std::ofstream out(patterns, std::ios::binary);
        for (const std::string& s : Signatures())
            out << s << "\n";
    }
    // LC_ALL=C makes grep compare bytes instead of multibyte characters, -a keeps it from stopping
    // at binary data, and -F takes the patterns literally. An exit status of 1 only means no
    // match, so the loop tests for -1.
    std::string command = "LC_ALL=C grep -a -c -F -f '" + patterns + "' '" + c.path + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) == -1)
            state.SkipWithError("grep did not run");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    std::filesystem::remove(patterns);
}

void BM_StdSearchPerPattern(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    std::vector<std::string> signatures = Signatures();
    // Each searcher keeps iterators into the strings of signatures, so that vector must stay
    // unchanged and outlive the searchers.
    std::vector<std::boyer_moore_horspool_searcher<std::string::const_iterator>> searchers;
    for (const std::string& s : signatures)
        searchers.emplace_back(s.begin(), s.end());
    size_t found = 0;
    // Each object is walked once per signature, so the time grows with the number of signatures.
    // Adding to found also keeps the searches from being optimised away.
    for (auto _ : state)
        for (const std::string& o : c.objects)
            for (const auto& searcher : searchers)
                found += std::search(o.begin(), o.end(), searcher) != o.end();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    state.counters["found"] = static_cast<double>(found);
}

BENCHMARK(BM_EngineRaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineWithArchives)->Unit(benchmark::kMillisecond)->Iterations(3);
// Wall time is used where the work runs in child processes, whose CPU time is not in this
// process's own. The engine's container run uses it too, so that both sides of the pair are
// measured alike.
BENCHMARK(BM_EngineContainers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReferenceScannerContainers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GrepFixedStrings)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StdSearchPerPattern)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    const char* pszProgram = argv[0];
    benchmark::Initialize(&argc, argv);
    // The benchmarks are named by text, so a renamed function must be renamed here as well.
    benchperf::RunSpecifiedWithPerf(
        pszProgram, {{"avscan.containers_vs_reference_scanner", "BM_EngineContainers",
                      "BM_ReferenceScannerContainers", "-"},
                     {"avscan.raw_vs_grep_fixed_strings", "BM_EngineRaw", "BM_GrepFixedStrings", "-"}});
    benchmark::Shutdown();
    std::filesystem::remove(TheCorpus().path);
    // The flag is asked first because calling TheFileCorpus would otherwise build all the
    // containers just to delete them.
    if (g_fileCorpusMade)
        std::filesystem::remove_all(TheFileCorpus().dir);
    return 0;
}

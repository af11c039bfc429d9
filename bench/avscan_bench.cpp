// The stand-in anti-virus engine over ~100 MB of clean mixed data (text, binary, zip archives),
// next to plain multi-pattern searches of the same signatures over the same bytes.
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
#include "zip_builder.h"

namespace {

std::string EngineDir() {
    return std::string(TALVEX_BIN_DIR) + "/engine";
}

// The shipped signatures as byte strings, read from the signature files.
std::vector<std::string> Signatures() {
    std::vector<std::string> out;
    for (const char* name : {"txscan32.dat", "txextra1.dat"}) {
        std::ifstream in(EngineDir() + "/" + name);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("sig ", 0) != 0)
                continue;
            std::string hex = line.substr(line.rfind(' ') + 1);
            std::string bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            out.push_back(bytes);
        }
    }
    return out;
}

struct Corpus {
    std::vector<std::string> objects;
    size_t bytes = 0;
    std::string path; // all objects one after the other, for grep
};

const Corpus& TheCorpus() {
    static Corpus corpus = [] {
        Corpus c;
        std::mt19937_64 rng(42);
        const char* words[] = {"mail",    "server",    "the",     "document", "attachment",
                               "report",  "quarterly", "meeting", "invoice",  "schedule",
                               "project", "status",    "update",  "Talvex"};
        auto text = [&](size_t size) {
            std::string s;
            while (s.size() < size) {
                s += words[rng() % (sizeof words / sizeof *words)];
                s += (rng() % 12 == 0) ? '\n' : ' ';
            }
            return s;
        };
        auto binary = [&](size_t size) {
            std::string s(size, '\0');
            for (size_t i = 0; i < size; i += 8) {
                uint64_t v = rng();
                std::memcpy(&s[i], &v, std::min<size_t>(8, size - i));
            }
            return s;
        };
        while (c.bytes < 100u * 1024 * 1024) {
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
        c.path =
            (std::filesystem::temp_directory_path() / ("avscan_bench_" + std::to_string(getpid()))).string();
        std::ofstream out(c.path, std::ios::binary);
        for (const std::string& o : c.objects)
            out << o;
        return c;
    }();
    return corpus;
}

// Serves the engine's I/O requests over one memory object.
struct MemoryObject {
    const std::string* data;
    size_t pos = 0;
    size_t found = 0;

    static uint32_t Callback(void* record, uint16_t message, uint32_t, uintptr_t param2) {
        auto* self = reinterpret_cast<MemoryObject*>(static_cast<AV_CALLBACKRECORD*>(record)->userValue);
        if (message == AVM_INFECTED)
            ++self->found;
        if (message != AVM_IO)
            return 0;
        auto& r = *reinterpret_cast<AV_IOREQUEST*>(param2);
        size_t size = self->data->size();
        switch (r.wCode) {
        case AVIO_OPEN:
            self->pos = 0;
            r.value = 1;
            break;
        case AVIO_SIZE:
            r.value = size;
            break;
        case AVIO_FULL_NAME:
            std::strcpy(reinterpret_cast<char*>(r.value), "C:\\scan\\dummy.com");
            r.value = 1;
            break;
        case AVIO_SEEK_SET:
            self->pos = r.value;
            r.value = 1;
            break;
        case AVIO_READ: {
            size_t n = self->pos < size ? std::min<size_t>(r.value, size - self->pos) : 0;
            std::memcpy(r.pBuffer, self->data->data() + self->pos, n);
            self->pos += n;
            r.value = n;
            break;
        }
        default:
            r.value = 0;
        }
        return 0;
    }
};

class Engine {
  public:
    Engine() {
        m_lib = dlopen((EngineDir() + "/txscan32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_lib == nullptr)
            return;
        auto init = reinterpret_cast<AV_INITIALISE_FN>(dlsym(m_lib, "_AVInitialise"));
        scan = reinterpret_cast<AV_SCANOBJECT_FN>(dlsym(m_lib, "_AVScanObject"));
        std::string dir = EngineDir();
        AV_PARAM p{AV_PARAM_SIZE, AVP_ENGINE_DIR, static_cast<uint32_t>(dir.size()),
                   reinterpret_cast<uintptr_t>(dir.data())};
        AV_PARAMETERS header{AV_PARAMETERS_SIZE, 1, &p};
        EngineInitResult result{};
        result.wSize = ENGINE_INIT_RESULT_SIZE;
        if (init(&header, &result) == AVERR_OK)
            handle = reinterpret_cast<void*>(static_cast<uintptr_t>(result.dwHandle));
    }
    size_t Scan(const std::string& data, bool archives) {
        MemoryObject object{&data};
        AV_PARAM p[4] = {
            {AV_PARAM_SIZE, AVP_CALLBACK, 4, reinterpret_cast<uintptr_t>(&MemoryObject::Callback)},
            {AV_PARAM_SIZE, AVP_USER_VALUE, 8, reinterpret_cast<uintptr_t>(&object)},
            {AV_PARAM_SIZE, AVP_SCAN, 0, 0},
            {AV_PARAM_SIZE, AVP_SCAN_ARCHIVES, 0, 0}};
        AV_PARAMETERS header{AV_PARAMETERS_SIZE, static_cast<uint16_t>(archives ? 4 : 3), p};
        scan(handle, &header, nullptr);
        return object.found;
    }
    AV_SCANOBJECT_FN scan = nullptr;
    void* handle = nullptr;

  private:
    void* m_lib = nullptr;
};

void EngineScan(benchmark::State& state, bool archives) {
    const Corpus& c = TheCorpus();
    static Engine engine;
    if (engine.handle == nullptr) {
        state.SkipWithError("engine not initialised");
        return;
    }
    size_t found = 0;
    for (auto _ : state)
        for (const std::string& o : c.objects)
            found += engine.Scan(o, archives);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    state.counters["found"] = static_cast<double>(found);
}

void BM_EngineRaw(benchmark::State& state) {
    EngineScan(state, false);
}
void BM_EngineWithArchives(benchmark::State& state) {
    EngineScan(state, true);
}

void BM_GrepFixedStrings(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    std::string patterns = c.path + ".patterns";
    {
        std::ofstream out(patterns, std::ios::binary);
        for (const std::string& s : Signatures())
            out << s << "\n";
    }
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
    std::vector<std::boyer_moore_horspool_searcher<std::string::const_iterator>> searchers;
    for (const std::string& s : signatures)
        searchers.emplace_back(s.begin(), s.end());
    size_t found = 0;
    for (auto _ : state)
        for (const std::string& o : c.objects)
            for (const auto& searcher : searchers)
                found += std::search(o.begin(), o.end(), searcher) != o.end();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    state.counters["found"] = static_cast<double>(found);
}

BENCHMARK(BM_EngineRaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineWithArchives)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GrepFixedStrings)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StdSearchPerPattern)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(TheCorpus().path);
    return 0;
}

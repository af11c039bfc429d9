// Huffman-compressed attachments of 64 KB and 4 MB decoded in memory by the scanning library, next to
// zlib's inflate of the same bytes deflated.  The streams are what the runtime stores for a
// COMPRESS_HUFF attachment, read back as the database object.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "docscan/CVH_NS_HuffDecoder.h"
#include "notesrt/attach.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osmem.h"
#include "testsupport/temp_instance.h"
#include "perf_gbench.h"

namespace {

// Text-like bytes: words of a small vocabulary with spaces and line ends.
std::string Content(size_t size) {
    // Sixteen entries, matching the random() % 16 below; adding or removing a word means changing
    // that divisor too.
    static const char* words[] = {"scan",     "mail", "the",  "attachment", "of",     "server",
                                  "database", "note", "rich", "text",       "object", "engine",
                                  "a",        "to",   "and",  "quarantine"};
    // The fixed seed gives the same bytes on each run, so timings from different runs compare like
    // with like.
    std::mt19937 random(42);
    std::string out;
    while (out.size() < size) {
        out += words[random() % 16];
        out += random() % 9 == 0 ? '\n' : ' ';
    }
    // The loop stops at the first length that reaches size, so the last word can overshoot; the
    // cut gives exactly 65536 or 4194304 bytes.
    out.resize(size);
    return out;
}

// The three vectors run in parallel: index 0 is the 64 KB case and index 1 the 4 MB case, which is
// also what the benchmark argument selects.
struct Streams {
    std::unique_ptr<testsupport::TempInstance> instance;
    std::vector<std::string> content;
    std::vector<MEMHANDLE> huff;
    std::vector<std::string> deflated;

    Streams() {
        instance = std::make_unique<testsupport::TempInstance>(testsupport::IniLines{});
        DBHANDLE db = NULLHANDLE;
        NSFDbCreate("bench.nsf", 1, FALSE);
        NSFDbOpen("bench.nsf", &db);
        for (size_t size : {size_t(64) << 10, size_t(4) << 20}) {
            content.push_back(Content(size));
            std::string path = instance->dataDir() + "/source.bin";
            // The stream is a temporary that closes at the end of this statement, so the file is
            // complete before the note attaches it.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << content.back();
            NOTEHANDLE note = NULLHANDLE;
            NSFNoteCreate(db, &note);
            NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "a.txt", COMPRESS_HUFF);
            NSFNoteUpdate(note, 0);
            BLOCKID item{}, value{};
            NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, nullptr);
            FILEOBJECT file{};
            // The item value starts with its type word; the FILEOBJECT record follows it.
            void* cursor = OSLockBlock(char, value) + sizeof(WORD);
            ODSReadMemory(&cursor, _FILEOBJECT, &file, 1);
            OSUnlockBlock(value);
            MEMHANDLE block = NULLHANDLE;
            // Offset 0 with MAXDWORD asks for the whole object. The handle stays allocated, since
            // the decode loop reads it again on each iteration.
            NSFDbReadObject(db, file.Header.RRV, 0, MAXDWORD, &block);
            huff.push_back(block);
            NSFNoteClose(note);

            // compressBound gives the worst-case size, so compress2 has room for its output; it
            // then sets length to the bytes written, which is what the string is cut to.
            uLongf length = compressBound(static_cast<uLong>(size));
            std::string out(length, '\0');
            compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                      reinterpret_cast<const Bytef*>(content.back().data()), static_cast<uLong>(size), 6);
            out.resize(length);
            deflated.push_back(out);
        }
        NSFDbClose(db);
    }
    static Streams& Get() {
        // Built on the first call, before a timed loop starts, and never deleted, so the handles
        // and the instance last until the process ends.
        static Streams* streams = new Streams;
        return *streams;
    }
};

void BM_HuffDecode(benchmark::State& state) {
    Streams& s = Streams::Get();
    size_t i = static_cast<size_t>(state.range(0));
    DWORD size = static_cast<DWORD>(s.content[i].size());
    for (auto _ : state) {
        // A new decoder per iteration puts its construction inside the measured time.
        CVH_NS_HuffDecoder decoder;
        MEMHANDLE out = decoder.Decode(s.huff[i], size, CVH_UT_String("a.txt"));
        if (out == NULLHANDLE) {
            state.SkipWithError("not decoded");
            break;
        }
        OSMemFree(out);
    }
    // Widened to 64 bits before multiplying: 1024 iterations of 4 MB already pass the range of a
    // DWORD.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_Inflate(benchmark::State& state) {
    Streams& s = Streams::Get();
    size_t i = static_cast<size_t>(state.range(0));
    std::string out(s.content[i].size(), '\0');
    for (auto _ : state) {
        // uncompress reads length as the room available and overwrites it with the bytes produced,
        // so it is set again on each iteration.
        uLongf length = static_cast<uLongf>(out.size());
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(s.deflated[i].data()),
                       static_cast<uLong>(s.deflated[i].size())) != Z_OK) {
            state.SkipWithError("not inflated");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

// 0: 64 KB, 1: 4 MB.
BENCHMARK(BM_HuffDecode)->Arg(0)->Arg(1);
BENCHMARK(BM_Inflate)->Arg(0)->Arg(1);

} // namespace

// The names must match what the library builds from function and argument: Arg(0) on BM_HuffDecode
// is reported as BM_HuffDecode/0.
BENCHPERF_MAIN({"huffdecode.64kb_vs_inflate", "BM_HuffDecode/0", "BM_Inflate/0", "-"},
               {"huffdecode.4mb_vs_inflate", "BM_HuffDecode/1", "BM_Inflate/1", "-"});

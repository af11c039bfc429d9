// The trigger module's cost per detection record: NewData for each trigger at 10, 1000 and 10,000
// distinct keys, IsTriggered per poll at the same sizes, next to the transport's own submit and take
// of the same records.  Ratios: a trigger at 10,000 keys against 10 keys, and against the transport.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "KVGShMem.h"
#include "outbreak/ObDetectionRecord.h"
#include "outbreak/ObRuleItems.h"
#include "perf_gbench.h"

namespace {

// The first benchmark argument indexes this list, so its order is tied to the ratio names at the
// end: NewData/1/10000 runs IdVirusCountInTime and is reported as newdata_id_virus.
const char16_t* const kTriggers[] = {u"VirusCountInTime", u"IdVirusCountInTime", u"IdAttCountInTime",
                                     u"IdTypesCountInTime"};

// The static's initialiser runs on the first call only, so every benchmark in the process shares
// one directory and one setting of the two variables.
std::string Dir() {
    static std::string dir = [] {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/trigger_bench.XXXXXX";
        std::string made = ::mkdtemp(pattern);
        ::setenv("TALVEX_WINROOT", made.c_str(), 1);
        ::setenv("TALVEX_PROGRAM_DIR", made.c_str(), 1);
        return made;
    }();
    return dir;
}

// No two records share a name, number or virus: i = 7 gives attachment7.t7, 1007 and
// Virus/attachment7.t7.
std::vector<std::string> Records(size_t keys) {
    std::vector<std::string> records;
    for (size_t i = 0; i < keys; ++i) {
        std::string n = std::to_string(i);
        // Decimal digits have the same values in char and char16_t, so copying them through the
        // iterators is a valid widening.
        std::u16string name =
            u"attachment" + std::u16string(n.begin(), n.end()) + u".t" + std::u16string(n.begin(), n.end());
        records.push_back(
            ObMakeDetectionRecord(name, static_cast<DWORD>(1000 + i), u"Virus/" + name, true, false));
    }
    return records;
}

// Gives null when binding or starting fails, so callers test the result before using it.
std::unique_ptr<ObTriggerItem> Start(const std::u16string& trigger) {
    auto item = std::make_unique<ObTriggerItem>(1033, Dir() + "/bench.stm");
    // Builds the export names, for example Service_Trigger_IdAttCountInTime_NewData.
    auto f = [&](const char16_t* fn) { return u"Service_Trigger_" + trigger + u"_" + fn; };
    ObTriggerNames names{f(u"PreInit"),      f(u"Initialize"),   f(u"NewData"),  f(u"IsTriggered"),
                         f(u"ShowYourData"), f(u"Uninitialize"), f(u"ResetData")};
    // A limit no key reaches and an hour's window, so nothing fires or is pruned while measured.
    if (!item->Bind(TALVEX_BIN_DIR_U u"/VHQObTrg.so", names) ||
        !item->Start(trigger, u"<BN>100000000<EN><BH>1 h 0<EH>", 0))
        return nullptr;
    return item;
}

void NewData(benchmark::State& state) {
    auto trigger = Start(kTriggers[state.range(0)]);
    auto records = Records(static_cast<size_t>(state.range(1)));
    if (!trigger) {
        // SkipWithError only marks the run as failed and does not leave the function, hence the
        // return.
        state.SkipWithError("the trigger does not start");
        return;
    }
    for (std::string& r : records) // every key present before the measure
        trigger->NewData(r.data(), static_cast<DWORD>(r.size()));
    size_t i = 0;
    for (auto _ : state) {
        // The index wraps round the records: with 10 keys, iteration 10 is back at record 0, so
        // the timed calls bring no new key.
        std::string& r = records[i++ % records.size()];
        trigger->NewData(r.data(), static_cast<DWORD>(r.size()));
    }
    state.SetItemsProcessed(state.iterations());
    trigger->Uninitialize();
}

void IsTriggered(benchmark::State& state) {
    auto trigger = Start(kTriggers[state.range(0)]);
    auto records = Records(static_cast<size_t>(state.range(1)));
    if (!trigger) {
        state.SkipWithError("the trigger does not start");
        return;
    }
    for (std::string& r : records)
        trigger->NewData(r.data(), static_cast<DWORD>(r.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(trigger->IsTriggered());
    state.SetItemsProcessed(state.iterations());
    trigger->Uninitialize();
}

void Transport(benchmark::State& state) {
    // Called for its side effect: the environment variables must be set before the two
    // initialisers run.
    Dir();
    PP_Initialize();
    Svc_Initialize();
    auto records = Records(static_cast<size_t>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        const std::string& r = records[i++ % records.size()];
        // Allocation and copy are inside the timed loop, so they count towards the transport's
        // cost.
        KVGHANDLE block = KVGMemAlloc(0, r.size());
        std::memcpy(KVGMemLock(block), r.data(), r.size());
        KVGMemUnlock(block);
        PP_SubmitNewData(block);
        void* data = nullptr;
        unsigned int size = 0, token = 0;
        // The token is released only after a successful wait, since otherwise it still holds its
        // initial 0.
        if (Svc_Wait4NewData(1000, &data, &size, &token))
            Svc_ReleaseData(token);
    }
    state.SetItemsProcessed(state.iterations());
    Svc_Uninitialize();
}

} // namespace

// Four triggers by three sizes make twelve runs, named like NewData/2/1000.
BENCHMARK(NewData)->ArgsProduct({{0, 1, 2, 3}, {10, 1000, 10000}});
BENCHMARK(IsTriggered)->ArgsProduct({{0, 1, 2, 3}, {10, 1000, 10000}});
BENCHMARK(Transport)->Arg(1000);
// The run names here must match the arguments registered above; a size changed there has to be
// changed here too.
BENCHPERF_MAIN({"trigger.newdata_virus_count_10000_vs_10_keys", "NewData/0/10000", "NewData/0/10", "<=2"},
               {"trigger.newdata_id_virus_10000_vs_10_keys", "NewData/1/10000", "NewData/1/10", "<=2"},
               {"trigger.newdata_id_att_10000_vs_10_keys", "NewData/2/10000", "NewData/2/10", "<=2"},
               {"trigger.newdata_id_types_10000_vs_10_keys", "NewData/3/10000", "NewData/3/10", "<=2"},
               {"trigger.newdata_1000_keys_vs_transport", "NewData/0/1000", "Transport/1000", "<=1.2"});

// A properties request (on-access, on-demand, mailbox and server documents) and an on-access and
// mailbox policy through the console agent, the plug-in's frame and its worker thread, next to the
// same Notes work done in this thread with no agent and no frame (database open and view lookups
// included in both): the ratio is what the hand-over costs.
#include <benchmark/benchmark.h>
#include "bench/perf_gbench.h"

#include "consoleplugins/vhsvagnt/CVH_SV_Config.h"
#include "platform/outside/consoleagent/tests/av_console_instance.h"

#include <cstring>
#include <memory>

namespace {

struct World {
    AvConsoleInstance av;
    consoleagent::Agent agent{av.Instance().dataDir()};
    World() {
        std::string error;
        agent.Load(kAvPluginId, &error);
        agent.SetPolicy(kAvPluginId, {"OAAttachment", "OA_AttachScanAction", 0, "C", 0});
        agent.SetPolicy(kAvPluginId, {"OAAttachment", "OA_MaxAttachmentSize", 1, "", 4096});
        agent.SetPolicy(kAvPluginId, {"MBAttachment", "OA_AttachScanAction", 0, "C", 0});
        agent.SetPolicy(kAvPluginId, {"MBAttachment", "OA_AttachScanActionOnFail", 0, "D", 0});
    }
};

World& TheWorld() {
    static World* world = new World; // the plug-in's worker outlives the benchmark's statics
    return *world;
}

int Ignore(const char*, const char*, const char*, const void*, DWORD, DWORD) {
    return 1;
}

// The policy of the agent's store, as the agent's callback would hand it out.
int Policy(const char*, const char* section, const char* name, void* buffer, DWORD type, DWORD* size) {
    for (const consoleagent::Value& v : TheWorld().agent.Policy(kAvPluginId)) {
        if (v.section != section || v.name != name)
            continue;
        if (type == 1) {
            std::memcpy(buffer, &v.number, 4);
            *size = 4;
        } else {
            std::memcpy(buffer, v.text.c_str(), v.text.size() + 1);
            *size = static_cast<DWORD>(v.text.size());
        }
        return 1;
    }
    return 0;
}

void BM_PropertiesThroughAgentAndFrame(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(world.agent.GetProperties(kAvPluginId).result);
}
BENCHMARK(BM_PropertiesThroughAgentAndFrame)->Unit(benchmark::kMillisecond);

void BM_PropertiesDirect(benchmark::State& state) {
    TheWorld();
    for (auto _ : state)
        for (int kind : {kSvOnAccess, kSvOnDemand, kSvMailbox, kSvServer}) {
            CVH_SV_Config config(kind, nullptr);
            config.Initialise(kSvSoftwareId, "", nullptr, nullptr);
            benchmark::DoNotOptimize(config.GetSettings(Ignore));
        }
}
BENCHMARK(BM_PropertiesDirect)->Unit(benchmark::kMillisecond);

void BM_PolicyThroughAgentAndFrame(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(world.agent.EnforcePolicy(kAvPluginId).result);
}
BENCHMARK(BM_PolicyThroughAgentAndFrame)->Unit(benchmark::kMillisecond);

void BM_PolicyDirect(benchmark::State& state) {
    TheWorld();
    for (auto _ : state)
        for (int kind : {kSvContentRule, kSvEmailAlert, kSvOnAccess, kSvMailbox}) {
            CVH_SV_Config config(kind, nullptr);
            config.Initialise(kSvSoftwareId, "", Policy, nullptr);
            benchmark::DoNotOptimize(config.EnforceSettings(Policy));
        }
}
BENCHMARK(BM_PolicyDirect)->Unit(benchmark::kMillisecond);

} // namespace

BENCHPERF_MAIN({"console.properties_through_agent_vs_direct", "BM_PropertiesThroughAgentAndFrame",
                "BM_PropertiesDirect", "<=2"},
               {"console.policy_through_agent_vs_direct", "BM_PolicyThroughAgentAndFrame", "BM_PolicyDirect",
                "<=2"});

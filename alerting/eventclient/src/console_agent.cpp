// The console agent's compatibility tables.
#include "console_agent.h"
#include <string>
#include "registry_key.h"

namespace kveventu {
namespace {

// Maps event ids to the ids and engine statuses of an old console agent through two constant
// tables that share one search. The status table is keyed by translated ids, so AgentEventId comes
// before AgentEngineStatus: 1270 becomes 1032, which gives status 57, while 1270 itself would give
// 0.
struct Pair {
    int key;
    int value;
};

// Several ids share one value (1270 and 1272 both give 1032), so a translation cannot be reversed.
constexpr Pair kTranslation[] = {
    {1270, 1032}, {1271, 1056}, {1272, 1032}, {1273, 1032}, {1274, 1026}, {1275, 1057}, {1276, 1033},
    {1277, 1033}, {1278, 1027}, {1279, 1054}, {1280, 1027}, {1281, 1027}, {1282, 1026}, {1283, 1055},
    {1284, 1026}, {1285, 1026}, {1286, 1026}, {1287, 1053}, {1288, 1026}, {1289, 1026}, {1290, 1026},
    {1291, 1053}, {1292, 1026}, {1293, 1027}, {1294, 1033}, {1295, 1033}, {1296, 1033}, {1297, 1032},
    {1298, 1033}, {1299, 1028}, {1300, 1028},
};

constexpr Pair kEngineStatus[] = {
    {1024, 2},  {1025, 50}, {1026, 51}, {1027, 52}, {1028, 53}, {1029, 54}, {1030, 55}, {1031, 56},
    {1032, 57}, {1033, 58}, {1039, 50}, {1042, 59}, {1043, 59}, {1044, 59}, {1045, 59}, {1050, 59},
    {1051, 59}, {1053, 2},  {1054, 52}, {1055, 53}, {1056, 57}, {1057, 58}, {1059, 69}, {1060, 50},
    {1061, 51}, {1100, 2},  {1101, 53}, {1500, 50}, {1501, 57}, {1502, 51}, {1503, 2},  {1504, 52},
    {1505, 54}, {1506, 54}, {1513, 50}, {1514, 57}, {1705, 2},  {1706, 50}, {1707, 57},
};

// The result points into the constant table and stays valid; null means that the key has no row.
template <size_t N> const Pair* Find(const Pair (&table)[N], int key) {
    for (const Pair& p : table)
        if (p.key == key)
            return &p;
    return nullptr;
}

} // namespace

bool OldConsoleAgent() {
    RegKey key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvara Group\\Stanvard\\Application Plugins\\StvAgent2000",
               KEY_READ);
    std::u16string version;
    if (!key || !key.Text(u"Version", 128, version))
        return false;
    return version.rfind(u"2.0", 0) == 0 || version.rfind(u"2.5.0", 0) == 0 ||
           version.rfind(u"2.5.1", 0) == 0;
}

int AgentEventId(int eventId) {
    const Pair* p = Find(kTranslation, eventId);
    return p ? p->value : eventId;
}

uint32_t AgentEngineStatus(int eventId) {
    const Pair* p = Find(kEngineStatus, eventId);
    return p ? static_cast<uint32_t>(p->value) : 0;
}

} // namespace kveventu

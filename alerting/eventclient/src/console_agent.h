// Event ids and engine statuses as an old management-console agent knows them.
#pragma once
#include <cstdint>

namespace kveventu {

// Whether the installed console agent is one of the old versions (2.0, 2.5.0, 2.5.1).
bool OldConsoleAgent();
// The id an old agent knows an event by (the id itself when it needs no translation).
int AgentEventId(int eventId);
// The engine status an old agent expects with a (translated) event id; 0 for any other.
uint32_t AgentEngineStatus(int eventId);

} // namespace kveventu

// KVGLgPip, the log pipe service: its service main and control handler, the pipe-server thread and
// one connection thread per client, and its start and stop events.
#pragma once
#include "winrt/kernel.h"
#include "winrt/winsvc.h"

#include <atomic>
#include <string>

namespace pipeservice {

inline constexpr const char* kFallbackServiceName = "KVGLogService";
inline constexpr const char* kPipeNameFormat = "\\\\%s\\pipe\\KVG_Trisk_LogPipe";
inline constexpr DWORD kPipeBufferBytes = 8192;
inline constexpr DWORD kPipeDefaultTimeoutMs = 500;
inline constexpr DWORD kEventStarted = 1000, kEventStopped = 1001;
// Passes of the stop that wait for clients, each of kStopPassMs.
inline constexpr int kStopClientPasses = 99;
inline constexpr DWORD kStopPassMs = 1000, kStopWaitHintMs = 3000;

// The service main (registered with the dispatcher) and its control handler.
void ServiceMain(DWORD argc, LPSTR* argv);
void ControlHandler(DWORD control);

// The local pipe's full name.
std::string PipeName();

} // namespace pipeservice

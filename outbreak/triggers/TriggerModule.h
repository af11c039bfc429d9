// What the trigger module's exports share: the module's clock, the directory of the counter files,
// the stream item of a text and the table of live Id instances.
#pragma once
#include <memory>
#include <string>
#include "IdCountState.h"
#include "outbreak/ObContract.h"

namespace obtrg {

// Milliseconds as a tick count (wraps), from the runtime's clock so tests can move it.
DWORD Now();
// The host program's directory: TALVEX_PROGRAM_DIR when set, else the executable's.
std::string ProgramDir();
// A new item holding the terminated text; its handle, or 0.
DWORD PutText(OutbreakHostServices* host, const std::u16string& text);
// PreInit of every trigger: a state stream of that size, and DWORD 5 set.
DWORD PreInit(OutbreakModuleContext* context, OutbreakModuleCaps* caps, DWORD sizeA);
// The text cut to the request's buffer.
void ShowText(ShowYourDataRequest* request, const std::u16string& text);

// A new instance's handle; its counter-file name is free in the program directory.
DWORD AddIdInstance(std::shared_ptr<IdCountState> state, const std::string& baseName);
std::shared_ptr<IdCountState> IdInstance(DWORD handle);
void RemoveIdInstance(DWORD handle);

} // namespace obtrg

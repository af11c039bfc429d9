// The runtime's COM remoting, between its parts: exports, imports, transport, stubs, the service.
#pragma once
#include "com_apartment.h"
#include "com_wire.h"
#include "winrt/comrpc.h"

#include <memory>
#include <string>
#include <vector>

namespace winrt::com {

uint32_t SelfPid();

// ---- Objects this process hands out (com_export.cpp) ----
// A reference to object's iid interface for holder (a process id), counted until the holder
// releases it or ends.  The object's calls run in apartment (nullptr: on runtime threads).
HRESULT Export(IUnknown* object, REFIID iid, uint32_t holder, std::shared_ptr<ThreadQueue> apartment,
               ObjectRef* ref);
// One more reference of an exported object for holder; false when it is gone.
bool AddExportRef(uint64_t objectId, uint32_t holder);
// The interface (with a reference) and apartment of an exported object.
bool FindExport(uint64_t objectId, REFIID iid, IUnknown** object, std::shared_ptr<ThreadQueue>* apartment);
void ReleaseExport(uint64_t objectId, uint32_t holder, uint32_t count);
// A holder process ended: its references go.
void HolderGone(uint32_t holder);
// Disconnects an object from every holder.
void DisconnectExport(IUnknown* object);
// True once anything was exported (security can no longer change).
bool AnythingExported();

// ---- References this process holds (com_import.cpp) ----
HRESULT Unmarshal(const ObjectRef& ref, REFIID iid, void** object);
// A reference that arrived and is not wanted.
void DropRef(const ObjectRef& ref);
// The references for holder of the interfaces a writer carries.
std::vector<ObjectRef> ExportInterfaces(const ComWriter& writer, uint32_t holder);

// ---- Transport (com_transport.cpp) ----
// A call of method on the object's iid interface in process pid (this process too).
HRESULT Invoke(uint32_t pid, uint64_t objectId, REFIID iid, uint32_t method, const ComWriter& args,
               ComReader* reply);
// Tells the owner that count references are let go (no answer awaited).
void SendRelease(uint32_t pid, uint64_t objectId, uint32_t count);
// Starts listening (idempotent); false when the socket cannot be made.
bool EnsureListening();
// The memory descriptor into process pid's handle table; the handle value there, 0 on failure.
uint64_t SendMapping(uint32_t pid, int fd, uint64_t size, bool writable);
// The directory of the runtime's sockets and class registrations ("" when the root is unusable).
std::string ComDirectory();
// Callers are checked from this level up.
void SetAuthenticationLevel(DWORD level);
bool SecurityFixed();

// ---- Stubs and proxies (com_stubs.cpp) ----
HRESULT InvokeStub(REFIID iid, IUnknown* object, uint32_t method, ComReader& args, ComWriter& reply);
HRESULT CreateProxy(REFIID iid, IComChannel* channel, ComProxy** proxy);

// ---- The activation service, object 0 of every process (com_activation.cpp) ----
constexpr uint32_t kServiceGetClassObject = 1;
HRESULT ServiceCall(uint32_t method, ComReader& args, ComWriter& reply);
std::shared_ptr<ThreadQueue> ServiceApartment();

// IUnknown's methods on the wire.
constexpr uint32_t kQueryInterface = 0;
constexpr uint32_t kAddRefFor = 1;

} // namespace winrt::com

// Events, waits over several objects and critical sections of the Windows side.  Named events live
// under the instance's root beside the mutexes and mappings (one name space); an event lives while
// some process holds a handle to it.
#pragma once
#include "winrt/kernel.h"

#define WAIT_ABANDONED_0 WAIT_ABANDONED
#define MAXIMUM_WAIT_OBJECTS 64
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x001F0003

HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// ERROR_FILE_NOT_FOUND when no event has the name; ERROR_INVALID_HANDLE when another kind of object has.
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Over events, mutexes, threads and processes (of any process of the instance).  waitAll FALSE:
// WAIT_OBJECT_0 + the lowest index that is signalled (WAIT_ABANDONED_0 + i for an abandoned mutex),
// taking only that one.  waitAll TRUE: WAIT_OBJECT_0 once all are signalled and taken together.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// A recursive lock within one process.
struct CRITICAL_SECTION {
    alignas(8) unsigned char opaque[48];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

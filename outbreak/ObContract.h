// The contract between the outbreak service and its trigger, reaction and notification modules:
// the records they exchange, the result codes and the host services a module calls back.  These
// records stay inside one process, so their pointer fields are pointer-sized.
#pragma once
#include <cstddef>
#include "winrt/wintypes.h"

constexpr DWORD OB_CONTEXT_MAGIC = 0x02030151;
constexpr DWORD OB_RESULT_OK = 1;
constexpr DWORD OB_RESULT_MISSING_ARGUMENT = 0x80000001;
constexpr DWORD OB_RESULT_BAD_MAGIC = 0x80000002;
constexpr DWORD OB_TIME_STEP_SECONDS = 20;
constexpr DWORD OB_EVENT_WAITS_FOR_OPERATOR = 2101;
constexpr DWORD OB_EVENT_NO_FURTHER_ACTION = 2100;
constexpr size_t OB_SHOW_TEXT_CHARS = 512;

class OutbreakHostServices;

struct OutbreakModuleContext {
    DWORD magic;
    WORD language; // LANGID
    WORD filler;
    DWORD ownerWindow;
    OutbreakHostServices* host; // null for a notification
    DWORD timeStep;
    // Triggers leave a result item's handle in the cell; reactions find the locked result's address.
    ULONG_PTR* result;
};

struct OutbreakModuleCaps {
    DWORD called; // set to 1 before each call
    DWORD unused;
    DWORD keepState;
    DWORD sizeA;
    DWORD sizeB;
    DWORD spare5;
    DWORD spare6;
};
static_assert(sizeof(OutbreakModuleCaps) == 28);

struct NotificationRecord {
    LPCWSTR title;
    LPCWSTR text;
    LPCWSTR ruleName;
    DWORD eventCode;
};

struct ShowYourDataRequest {
    DWORD notFired;
    DWORD instance;
    OutbreakModuleContext* context;
    LPWSTR text; // OB_SHOW_TEXT_CHARS characters
    void* serviceOwn;
};

// Slot order is part of the contract: modules call through the table.  Item handles are those of
// the item's memory stream; without a stream every call answers 0 (GetSize -1, Free nothing).
class OutbreakHostServices {
  public:
    virtual DWORD Allocate(DWORD flags, DWORD size) = 0;
    virtual void Free(DWORD item) = 0;
    virtual DWORD PointerToHandle(const void* address) = 0;
    virtual void* LockPointer(DWORD item) = 0;
    virtual DWORD ReAllocate(DWORD item, DWORD size, DWORD flags) = 0;
    virtual LONG GetSize(DWORD item) = 0;
    virtual void UnlockPointer(DWORD item) = 0;
    // 1 when the named lock was free and is now held; 0 when it is held already or could not be taken.
    virtual DWORD SetActionLock(LPCWSTR name) = 0;
    // 1 when the named lock is free afterwards; 0 when it could not be freed.
    virtual DWORD ClearActionLock(LPCWSTR name) = 0;

  protected:
    virtual ~OutbreakHostServices() = default; // the service's own slot
};

extern "C" {
typedef DWORD (*ObTriggerPreInitFn)(OutbreakModuleContext*, OutbreakModuleCaps*);
typedef DWORD (*ObTriggerInitFn)(OutbreakModuleContext*, LPCWSTR triggerName, LPCWSTR triggerData,
                                 DWORD savedUserData);
typedef DWORD (*ObTriggerNewDataFn)(OutbreakModuleContext*, DWORD instance, void* record, DWORD size);
typedef DWORD (*ObTriggerCheckFn)(OutbreakModuleContext*, DWORD instance, DWORD* textHandle);
typedef DWORD (*ObTriggerShowFn)(ShowYourDataRequest*);
typedef DWORD (*ObTriggerUninitFn)(OutbreakModuleContext*, DWORD instance, DWORD* userDataOut);
typedef DWORD (*ObTriggerResetFn)(OutbreakModuleContext*, DWORD instance);
typedef DWORD (*ObActionTextFn)(OutbreakModuleContext*, LPCWSTR data); // DataVerify, Do, Notify
typedef DWORD (*ObActionPreDoFn)(OutbreakModuleContext*, OutbreakModuleCaps*);
typedef DWORD (*ObActionUndoFn)(OutbreakModuleContext*, DWORD doResult);
}

// The first check of every module call: a missing argument before a bad magic.
inline DWORD ObCheckCall(bool argumentMissing, const OutbreakModuleContext* context) {
    if (argumentMissing || context == nullptr)
        return OB_RESULT_MISSING_ARGUMENT;
    return context->magic == OB_CONTEXT_MAGIC ? OB_RESULT_OK : OB_RESULT_BAD_MAGIC;
}

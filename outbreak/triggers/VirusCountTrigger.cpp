// VirusCountInTime: every finding counts in one window, kept as an item of the trigger's stream
// (so it outlives a restart).  The item's lock field holds a number from this module's table of
// locks, its bucket-address field nothing: the buckets follow the header.
#include <cstring>
#include <deque>
#include <mutex>
#include "outbreak/ObContract.h"
#include "outbreak/ObDetectionRecord.h"
#include "TriggerModule.h"
#include "TriggerStrings.h"
#include "TriggerText.h"

#define OB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Header of a ring of counters: current is the bucket being filled, and the window is the sum of
// all bucketCount buckets. The bytes are kept in the stream between runs, so a changed layout
// would misread saved items.
struct VirusCountState {
    DWORD lock;
    DWORD limit;
    DWORD current;
    DWORD bucketCount;
    DWORD bucketsAddress;
};
constexpr DWORD kHeader = 20;
// Buckets() and the allocation size both rely on the header being exactly five DWORDs without
// padding.
static_assert(sizeof(VirusCountState) == kHeader);

// The pointer is good only while the item is locked; LockedState has checked by then that the item
// holds all the buckets.
DWORD* Buckets(VirusCountState* s) {
    return reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(s) + kHeader);
}

// Guards the table itself, not the counts; those are guarded by the table's entries.
std::mutex g_locksLock;
std::deque<std::mutex> g_locks; // never shrinks, so a lock's number stays valid

// The size after the append is the number, so the first lock is 1 and 0 stays free to mean no
// lock.
DWORD NewLock() {
    std::lock_guard guard(g_locksLock);
    g_locks.emplace_back();
    return static_cast<DWORD>(g_locks.size());
}

// Gives null for 0 or a number beyond the table. Appending to a deque does not move its elements,
// so the pointer outlasts the guard.
std::mutex* LockOf(const VirusCountState* s) {
    std::lock_guard guard(g_locksLock);
    return s->lock >= 1 && s->lock <= g_locks.size() ? &g_locks[s->lock - 1] : nullptr;
}

// The state locked through the host for one call; null when it does not lock or is not whole.
class LockedState {
  public:
    LockedState(OutbreakModuleContext* context, DWORD instance) : m_host(context->host), m_item(instance) {
        LONG size = m_host->GetSize(instance);
        m_state = size >= static_cast<LONG>(kHeader)
                      ? static_cast<VirusCountState*>(m_host->LockPointer(instance))
                      : nullptr;
        // A zero bucketCount would break the modulo in IsTriggered, and current indexes the
        // buckets unchecked later. Three buckets need 20 + 4 * 3 = 32 bytes. A refused item is
        // unlocked here, because the destructor skips a null state.
        if (m_state != nullptr &&
            (m_state->bucketCount == 0 || static_cast<DWORD>(size) < kHeader + 4 * m_state->bucketCount ||
             m_state->current >= m_state->bucketCount)) {
            m_host->UnlockPointer(m_item);
            m_state = nullptr;
        }
    }
    ~LockedState() {
        if (m_state != nullptr)
            m_host->UnlockPointer(m_item);
    }
    VirusCountState* operator->() const { return m_state; }
    explicit operator bool() const { return m_state != nullptr; }
    DWORD Total() const {
        DWORD total = 0;
        for (DWORD i = 0; i < m_state->bucketCount; ++i)
            total += Buckets(m_state)[i];
        return total;
    }

  private:
    OutbreakHostServices* m_host;
    DWORD m_item;
    VirusCountState* m_state;
};

// Runs fn under the mutex named in the state, or without one when the number names no lock.
template <typename Fn> void Guarded(VirusCountState* s, Fn fn) {
    std::mutex* m = LockOf(s);
    if (m == nullptr) {
        fn();
        return;
    }
    std::lock_guard guard(*m);
    fn();
}

} // namespace

OB_EXPORT DWORD Service_Trigger_VirusCountInTime_PreInit(OutbreakModuleContext* context,
                                                         OutbreakModuleCaps* caps) {
    return obtrg::PreInit(context, caps, 10);
}

OB_EXPORT DWORD Service_Trigger_VirusCountInTime_Initialize(OutbreakModuleContext* context, LPCWSTR name,
                                                            LPCWSTR data, DWORD saved) {
    if (context == nullptr || context->host == nullptr || name == nullptr || *name == 0 || data == nullptr ||
        *data == 0 || context->magic != OB_CONTEXT_MAGIC)
        return 0;
    OutbreakHostServices* host = context->host;
    if (saved != 0) {
        // The counts of the last run stand as they were, even when the text changed since.
        LockedState state(context, saved);
        if (!state)
            return 0;
        // The table is built anew in each process, so the number saved in the item is replaced
        // before other calls use it.
        state->lock = NewLock();
        state->bucketsAddress = 0;
        return saved;
    }
    auto settings = ParseTriggerText(data, context->timeStep);
    if (!settings)
        return 0;
    DWORD item = host->Allocate(0, kHeader + 4 * settings->bucketCount);
    auto* s = item != 0 ? static_cast<VirusCountState*>(host->LockPointer(item)) : nullptr;
    // An item that was allocated but cannot be locked is freed again, so a failed start leaves
    // nothing in the stream.
    if (s == nullptr) {
        if (item != 0)
            host->Free(item);
        return 0;
    }
    // Zeroing also sets current to the first bucket and leaves bucketsAddress empty.
    std::memset(s, 0, kHeader + 4 * settings->bucketCount);
    s->lock = NewLock();
    s->limit = settings->limit;
    s->bucketCount = settings->bucketCount;
    host->UnlockPointer(item);
    return item;
}

OB_EXPORT DWORD Service_Trigger_VirusCountInTime_NewData(OutbreakModuleContext* context, DWORD instance,
                                                         void* record, DWORD size) {
    DWORD check = ObCheckCall(instance == 0 || record == nullptr || size == 0, context);
    if (check != OB_RESULT_OK)
        return check;
    if (context->host == nullptr)
        return OB_RESULT_MISSING_ARGUMENT;
    // A record that cannot be read, or that reports neither a finding nor a cleaning, is accepted
    // without being counted.
    auto d = ObReadDetection(record, size);
    if (!d || (d->found == 0 && d->cleaned == 0))
        return OB_RESULT_OK;
    LockedState state(context, instance);
    // One record adds one to the current bucket; only IsTriggered moves on to another bucket.
    if (state)
        Guarded(state.operator->(), [&] { ++Buckets(state.operator->())[state->current]; });
    return OB_RESULT_OK;
}

OB_EXPORT DWORD Service_Trigger_VirusCountInTime_IsTriggered(OutbreakModuleContext* context, DWORD instance,
                                                             DWORD* textHandle) {
    DWORD check = ObCheckCall(
        instance == 0 || textHandle == nullptr || context == nullptr || context->host == nullptr, context);
    if (check != OB_RESULT_OK)
        return check;
    DWORD total = 0, limit = 0;
    {
        LockedState state(context, instance);
        if (!state)
            return 0;
        // The sum is taken before the step, so the oldest bucket still counts in this poll. With 3
        // buckets a finding is seen by three polls, and the third then wraps round to its bucket
        // and clears it. Polling is what moves the window, so its real length depends on one call
        // per time step.
        total = state.Total();
        limit = state->limit;
        Guarded(state.operator->(), [&] {
            state->current = (state->current + 1) % state->bucketCount;
            Buckets(state.operator->())[state->current] = 0;
        });
    }
    // The comparison is unsigned and reaching the limit is enough; a limit of 0 therefore fires on
    // every poll, even with no findings.
    if (total < limit)
        return 0;
    std::u16string text = FormatTriggerText(TriggerString(context->language, 9), {Num(total), Num(limit)});
    // When the text cannot be stored, the trigger still fires and *textHandle keeps its old value.
    if (DWORD item = obtrg::PutText(context->host, text))
        *textHandle = item;
    return 1;
}

OB_EXPORT DWORD Service_Trigger_VirusCountInTime_ShowYourData(ShowYourDataRequest* request) {
    if (request == nullptr || request->context == nullptr)
        return OB_RESULT_MISSING_ARGUMENT;
    if (request->context->magic != OB_CONTEXT_MAGIC)
        return OB_RESULT_BAD_MAGIC;
    // Without an instance or host the call succeeds but leaves the request's text and notFired
    // untouched.
    if (request->instance == 0 || request->context->host == nullptr)
        return OB_RESULT_OK;
    LockedState state(request->context, request->instance);
    if (!state)
        return OB_RESULT_OK;
    DWORD total = state.Total();
    // Same test as in IsTriggered, but without a step, so showing the data does not age the
    // counts.
    bool below = total < state->limit;
    WORD language = request->context->language;
    obtrg::ShowText(
        request, FormatTriggerText(TriggerString(language, below ? 10 : 9), {Num(total), Num(state->limit)}));
    request->notFired = below ? 1 : 0;
    return OB_RESULT_OK;
}

OB_EXPORT DWORD Service_Trigger_VirusCountInTime_ResetData(OutbreakModuleContext* context, DWORD instance) {
    DWORD check = ObCheckCall(instance == 0 || context == nullptr || context->host == nullptr, context);
    if (check != OB_RESULT_OK)
        return check;
    LockedState state(context, instance);
    if (!state)
        return 0;
    // Only the buckets are cleared; limit, current and the size of the window stay.
    Guarded(state.operator->(), [&] { std::memset(Buckets(state.operator->()), 0, 4 * state->bucketCount); });
    return OB_RESULT_OK;
}

OB_EXPORT DWORD Service_Trigger_VirusCountInTime_Uninitialize(OutbreakModuleContext* context, DWORD instance,
                                                              DWORD* userDataOut) {
    DWORD check = ObCheckCall(instance == 0, context);
    if (check != OB_RESULT_OK)
        return check;
    if (context->host == nullptr)
        return 0;
    LockedState state(context, instance);
    if (!state)
        return 0;
    // A lock number means nothing outside this process's table, and with 0 Guarded runs without a
    // mutex.
    state->lock = 0; // the item stays in the stream for the next run
    // The id handed back is what Initialize expects as saved to resume these counts.
    if (userDataOut != nullptr)
        *userDataOut = instance;
    return OB_RESULT_OK;
}

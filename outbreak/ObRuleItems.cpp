// The call sequences of a rule's items.
#include "ObRuleItems.h"
#include <cstdio>
#include "winrt/faultguard.h"

// The module's answer goes into a local first and reaches result only when the call has come back,
// so a faulted call leaves 0 there and not a half-made value. The guard keeps its own copy of log,
// which may be empty.
ObCallGuard ObFaultGuard(std::function<void(const char* what, int signal, const std::string& dump)> log) {
    return [log](const char* what, const std::function<DWORD()>& call, DWORD& result) {
        WinRtFault fault;
        DWORD value = 0;
        if (!WinRtGuardedCall([&] { value = call(); }, &fault)) {
            if (log)
                log(what, fault.signal, fault.dumpPath);
            result = 0;
            return false;
        }
        result = value;
        return true;
    };
}

// The context holds the addresses of m_host and m_resultCell, so it is only good while this item
// stays where it is; that is why the header deletes copying.
ObItemBase::ObItemBase(WORD language, std::string streamFile)
    : m_streamFile(std::move(streamFile)), m_guard(ObFaultGuard()) {
    m_context.magic = OB_CONTEXT_MAGIC;
    m_context.language = language;
    m_context.host = &m_host;
    m_context.timeStep = OB_TIME_STEP_SECONDS;
    m_context.result = &m_resultCell;
}

// One fault ends the item: with m_faulted set, the && stops before the guard, and this and later
// calls return 0 with *faulted true. A caller that must tell a module's own 0 from a fault has to
// pass faulted.
DWORD ObItemBase::Call(const char* what, const std::function<DWORD()>& call, bool* faulted) {
    DWORD result = 0;
    bool ok = !m_faulted && m_guard(what, call, result);
    if (!ok)
        m_faulted = true;
    if (faulted != nullptr)
        *faulted = !ok;
    return ok ? result : 0;
}

ObTriggerItem::~ObTriggerItem() {
    FreeResult();
}

bool ObTriggerItem::Bind(const std::u16string& path, const ObTriggerNames& names) {
    return m_library.Load(path) && ObBindTrigger(m_library, names, m_fn);
}

// Readiness is dropped first, so a failed restart does not leave the trigger marked ready from an
// earlier start. A fault in PreInit reads as 0 and ends the start like a refusal.
bool ObTriggerItem::Start(const std::u16string& triggerName, const std::u16string& triggerData,
                          DWORD savedUserData) {
    m_ready = false;
    if (m_fn.preInit == nullptr)
        return false;
    m_caps.called = 1;
    if (Call("PreInit", [&] { return m_fn.preInit(&m_context, &m_caps); }) == 0)
        return false;
    // keepState and the two sizes are read only after PreInit has been handed the caps, and the
    // stream is opened before Initialize, which gets the context pointing to it.
    if (m_caps.keepState != 0)
        m_host.Open(m_streamFile, m_caps.sizeA, m_caps.sizeB);
    bool faulted = false;
    m_instance = Call(
        "Initialize",
        [&] { return m_fn.initialize(&m_context, triggerName.c_str(), triggerData.c_str(), savedUserData); },
        &faulted);
    // An instance of 0 counts as a failed start even without a fault.
    m_ready = !faulted && m_instance != 0;
    return m_ready;
}

// faulted starts as true, so a trigger that is not ready returns false without a call. The
// module's own return value is dropped.
bool ObTriggerItem::NewData(void* record, DWORD size) {
    bool faulted = true;
    if (m_ready)
        Call(
            "NewData", [&] { return m_fn.newData(&m_context, m_instance, record, size); }, &faulted);
    return !faulted;
}

bool ObTriggerItem::IsTriggered() {
    if (!m_ready)
        return false;
    DWORD text = 0;
    // The cell starts with the item already held, so a module that leaves it alone changes
    // nothing. With 5 held, a cell still at 5 keeps the item; a cell set to 9 makes 9 the held
    // item.
    m_resultCell = m_resultItem;
    DWORD result = Call("IsTriggered", [&] { return m_fn.isTriggered(&m_context, m_instance, &text); });
    // The text item is not read; a result item replaces the last one unless an action holds it.
    if (text != 0)
        m_host.Free(text);
    auto item = static_cast<DWORD>(m_resultCell);
    if (item != m_resultItem) {
        if (m_resultLocks == 0)
            FreeResult();
        m_resultItem = item;
    }
    return result == 1;
}

// False stands for three cases alike: not ready, a fault, or a module result of 0.
bool ObTriggerItem::ResetData() {
    return m_ready && Call("ResetData", [&] { return m_fn.resetData(&m_context, m_instance); }) != 0;
}

// Only the instance and the context are filled in here; the caller sets the rest of the request.
DWORD ObTriggerItem::ShowYourData(ShowYourDataRequest& request) {
    request.instance = m_instance;
    request.context = &m_context;
    return Call("ShowYourData", [&] { return m_fn.showYourData(&request); });
}

// The value returned is the one the module writes through the pointer, not the call's result.
// Readiness ends even when the call faults, so a second call returns 0 without reaching the
// module.
DWORD ObTriggerItem::Uninitialize() {
    if (!m_ready)
        return 0;
    DWORD saved = 0;
    Call("Uninitialize", [&] { return m_fn.uninitialize(&m_context, m_instance, &saved); });
    m_ready = false;
    // Saved after the call, so that state changed during Uninitialize is part of what is written.
    m_host.SaveToFile();
    return saved;
}

// Only a non-null address raises the count, so each one needs exactly one UnlockResult; a null
// needs none.
void* ObTriggerItem::LockResult() {
    void* address = m_resultItem != 0 ? m_host.LockPointer(m_resultItem) : nullptr;
    if (address != nullptr)
        ++m_resultLocks;
    return address;
}

void ObTriggerItem::UnlockResult() {
    if (m_resultLocks > 0) {
        m_host.UnlockPointer(m_resultItem);
        --m_resultLocks;
    }
}

// The locks go first because UnlockResult works on m_resultItem, which is zeroed at the end. A
// repeated call finds no locks and no item and does nothing.
void ObTriggerItem::FreeResult() {
    while (m_resultLocks > 0)
        UnlockResult();
    if (m_resultItem != 0)
        m_host.Free(m_resultItem);
    m_resultItem = 0;
}

bool ObActionItem::Bind(const std::u16string& path, const ObActionNames& names) {
    return m_library.Load(path) && ObBindAction(m_library, names, m_fn);
}

// A PreDo that is missing, faults or returns 0 gives nullopt. A fault in Do still gives a value,
// 0, which only Faulted() tells from a real 0.
std::optional<DWORD> ObActionItem::Perform(const std::u16string& actionData, ObTriggerItem* firstTrigger) {
    DWORD preDo = 0, done = 0;
    if (!PreDo(firstTrigger, preDo) || preDo == 0)
        return std::nullopt;
    Do(actionData, firstTrigger, m_streamFile, done);
    return done;
}

namespace {

// The trigger's result locked for one call of an action, its address in the action's result cell.
class LockedResult {
  public:
    // The cell is written even when there is no trigger or no result, so the action then finds 0
    // there and not the address of an earlier call.
    LockedResult(ObTriggerItem* trigger, ULONG_PTR& cell)
        : m_trigger(trigger), m_address(trigger != nullptr ? trigger->LockResult() : nullptr) {
        cell = reinterpret_cast<ULONG_PTR>(m_address);
    }
    ~LockedResult() {
        if (m_address != nullptr)
            m_trigger->UnlockResult();
    }
    LockedResult(const LockedResult&) = delete;
    LockedResult& operator=(const LockedResult&) = delete;

  private:
    ObTriggerItem* m_trigger;
    void* m_address;
};

} // namespace

bool ObActionItem::PreDo(ObTriggerItem* firstTrigger, DWORD& result) {
    result = 0;
    if (m_fn.preDo == nullptr)
        return false;
    m_caps.called = 1;
    m_context.magic = OB_CONTEXT_MAGIC;
    // Held to the end of the function, so the address stays locked while the module runs.
    LockedResult locked(firstTrigger, m_resultCell);
    bool faulted = false;
    result = Call(
        "PreDo", [&] { return m_fn.preDo(&m_context, &m_caps); }, &faulted);
    return !faulted;
}

bool ObActionItem::Do(const std::u16string& actionData, ObTriggerItem* firstTrigger,
                      const std::string& streamFile, DWORD& result) {
    result = 0;
    if (m_fn.action == nullptr)
        return false;
    // The caps come from PreDo, which therefore has to run before Do. A stream that is already
    // open is kept, and streamFile is then ignored.
    if (m_caps.keepState != 0 && !m_host.IsOpen()) {
        // Without a file of its own the state lives in memory only.
        if (!streamFile.empty())
            m_streamFile = streamFile;
        m_host.Open(m_streamFile, m_caps.sizeA, m_caps.sizeB);
    }
    m_context.magic = OB_CONTEXT_MAGIC;
    LockedResult locked(firstTrigger, m_resultCell);
    bool faulted = false;
    result = Call(
        "Do", [&] { return m_fn.action(&m_context, actionData.c_str()); }, &faulted);
    // Runs after a faulted Do as well.
    m_host.SaveToFile();
    return !faulted;
}

// The open state is read before Close ends it: a file is deleted only if this item had its stream
// open under a name.
void ObActionItem::DropStream() {
    bool open = m_host.IsOpen();
    m_host.Close();
    if (open && !m_streamFile.empty())
        std::remove(m_streamFile.c_str());
}

// An Undo that faults returns 0, not nullopt.
std::optional<DWORD> ObActionItem::Undo(DWORD doResult) {
    if (m_fn.undo == nullptr)
        return std::nullopt;
    m_context.magic = OB_CONTEXT_MAGIC;
    return Call("Undo", [&] { return m_fn.undo(&m_context, doResult); });
}

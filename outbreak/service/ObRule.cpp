/*
 * Runs one outbreak rule: binds its trigger, actions and notifications to their plug-in modules
 * and turns the trigger's answers into reactions. Poll asks the trigger and signals named events;
 * the rule's own worker thread waits for those events and calls ObRuleRuntime, which is given this
 * object as its ports, such as Do, Undo and Notify. m_lock keeps polls, incoming records, saves
 * and the worker's handling apart. The state is restored from a snapshot file before the trigger
 * starts, saved when the worker's handling changed it, and written once more when a usable rule is
 * destroyed.
 */
#include "outbreak/service/ObRule.h"
#include <cstdio>
#include <ctime>
#include "outbreak/service/ObSnapshotFile.h"
#include "winrt/kernel.h"
#include "winrt/stringapiset.h"
#include "winrt/synchapi.h"
#include "winrt/sysinfo.h"

namespace {

// Folds only A to Z; other letters must match exactly, whatever the locale.
bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

ObTriggerNames TriggerNames(const obrules::TriggerItem& t) {
    return {t.preInitFunction,     t.initFunction,   t.newDataFunction,  t.checkFunction,
            t.displayDataFunction, t.uninitFunction, t.resetDataFunction};
}

} // namespace

// Paired by index with the order array in the constructor; changing one alone would tie a name to
// the wrong event.
std::vector<std::u16string> ObRule::EventNames(const std::u16string& fingerPrint) {
    return {u"DOEVENT_" + fingerPrint, u"DOAUTOESCEVENT_" + fingerPrint, u"UNDOEVENT_" + fingerPrint,
            u"UNDOMANEVENT_" + fingerPrint, u"ABORTEVENT_" + fingerPrint};
}

// The steps build on each other: the settings feed the runtime, its state takes the saved
// snapshot, the triggers start from that state, and the worker comes last because it uses them
// all. An enabled rule that fails to bind still gets its worker; ObProduct drops it on seeing
// Usable() false.
ObRule::ObRule(const obrules::RuleItem& item, const std::u16string& directory, WORD language,
               const ObRuleHost& host)
    : m_host(host), m_directory(directory), m_fingerPrint(item.fingerPrint) {
    m_settings.displayName = item.displayName;
    m_settings.reactionMode = item.reactionMode != 0;
    m_settings.generateReport = item.generateReport != 0;
    for (size_t i = 0; i < item.Actions().Count(); ++i) {
        const obrules::ActionItem& action = item.Actions().At(i);
        m_settings.actionNames.push_back(action.actionName);
        m_settings.delays.emplace_back(action.delayHours, action.delayMinutes);
        m_actionData.push_back(action.actionData);
    }
    if (item.Triggers().Count() > 0)
        m_settings.triggerName = item.Triggers().At(0).triggerName;
    ObRulePorts& ports = *this;
    m_runtime = std::make_unique<ObRuleRuntime>(m_settings, ports, m_host.timing);
    // A disabled rule stops here with null event handles and no worker; Poll, ChangeEvents and the
    // destructor test for those nulls.
    if (item.enabled == 0) {
        m_usable = false;
        return;
    }
    std::vector<std::u16string> names = EventNames(m_fingerPrint);
    const Event order[] = {kDo, kAutoEscalate, kUndo, kUndoByOperator, kAbort};
    // These are auto-reset events: the wait that returns for one clears it, and several signals
    // before the worker wakes count as one.
    for (size_t i = 0; i < names.size(); ++i)
        m_events[order[i]] = CreateEventW(nullptr, FALSE, FALSE, names[i].c_str());

    ObRuleState& state = m_runtime->State();
    state.productDirectory = m_directory;
    state.fingerPrint = m_fingerPrint;
    state.triggers.resize(item.Triggers().Count());
    ObRuleState saved;
    // Without a readable file the fresh state stands. The boot id goes along with the tick count
    // because ticks start again at each boot, so those of an earlier boot cannot be compared with
    // the present ones.
    if (ReadSnapshotFile(StateFile(u"_EventSvcMem.dat"), &saved))
        ApplyRuleSnapshot(saved, m_host.bootId, Now(), state);
    m_outOfOffice = state.outOfOffice != 0;

    if (Bind(item, language))
        StartTriggers(item);
    m_worker = std::thread([this] { WorkerLoop(); });
}

ObRule::~ObRule() {
    bool started = m_events[kDo] != nullptr; // a disabled rule was never started
    // The worker is joined first, so it no longer waits on the events when they are closed and
    // handles nothing while the triggers are uninitialized.
    if (m_worker.joinable()) {
        SetEvent(m_events[kAbort]);
        m_worker.join();
    }
    for (HANDLE& event : m_events)
        if (event != nullptr)
            CloseHandle(event);
    if (!started)
        return;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    ObRuleState& state = m_runtime->State();
    for (size_t i = 0; i < m_triggers.size(); ++i)
        if (m_triggers[i]->Ready()) {
            // Read before Uninitialize, whose return value is saved as the user data that
            // StartTriggers passes to the trigger after the next load.
            state.triggers[i].instance = m_triggers[i]->Instance();
            state.triggers[i].resultItem = m_triggers[i]->ResultItem();
            state.triggers[i].userData = m_triggers[i]->Uninitialize();
        }
    if (m_usable)
        WriteSnapshot();
}

std::string ObRule::StateFile(const std::u16string& suffix) const {
    // The product directory is a path of this system; its own separator joins it.
    char16_t separator = m_directory.find(u'/') != std::u16string::npos ? u'/' : u'\\';
    return ObUtf8(m_directory + separator + m_fingerPrint + suffix);
}

void ObRule::WriteSnapshot() {
    // A copy takes the boot id, so the live state stays as it is. m_lastSaved must be encoded with
    // the same boot id that SaveIfChanged uses, or the two would differ when nothing had changed.
    ObRuleState state = m_runtime->State();
    state.bootId = m_host.bootId;
    m_lastSaved = EncodeRuleSnapshot(state);
    WriteSnapshotFile(StateFile(u"_EventSvcMem.dat"), state);
}

// messageOf maps the name of the faulting call to a message id, with 0 meaning that nothing is
// logged. The guard holds copies of the log function and the name, not a pointer to the rule.
ObCallGuard ObRule::Guard(const std::u16string& name, std::function<int(const std::string& what)> messageOf) {
    ObLogFn log = m_host.log;
    return ObFaultGuard([log, name, messageOf](const char* what, int, const std::string&) {
        int id = messageOf(what);
        if (id != 0 && log)
            log(id, true, {name});
    });
}

// Binds the trigger, the actions and the notifications in that order and stops at the first
// failure with m_usable false; what was bound before stays in its vector. m_actions[i] must line
// up with m_actionData[i] and the settings' action names, since the ports address an action by
// index.
bool ObRule::Bind(const obrules::RuleItem& item, WORD language) {
    // A rule has exactly one trigger; any other count makes it unusable without a word.
    if (item.Triggers().Count() != 1) {
        m_usable = false;
        return false;
    }
    if (item.Actions().Count() == 0 && item.Notifications().Count() == 0) {
        Log(966, true, {});
        m_usable = false;
        return false;
    }
    for (size_t i = 0; i < item.Triggers().Count(); ++i) {
        const obrules::TriggerItem& t = item.Triggers().At(i);
        auto trigger = std::make_unique<ObTriggerItem>(language, StateFile(u"_Trig(") + std::to_string(i) +
                                                                     ")ShMem.dat");
        trigger->SetGuard(Guard(t.triggerName, [](const std::string& what) {
            return what == "PreInit"        ? 970
                   : what == "Initialize"   ? 971
                   : what == "NewData"      ? 972
                   : what == "IsTriggered"  ? 973
                   : what == "ResetData"    ? 977
                   : what == "ShowYourData" ? 978
                                            : 0;
        }));
        if (!trigger->Bind(t.pluginPath, TriggerNames(t))) {
            Log(967, true, {t.triggerName});
            m_usable = false;
            return false;
        }
        m_triggers.push_back(std::move(trigger));
    }
    for (size_t i = 0; i < item.Actions().Count(); ++i) {
        const obrules::ActionItem& a = item.Actions().At(i);
        auto action = std::make_unique<ObActionItem>(language, "");
        action->SetGuard(Guard(a.actionName, [](const std::string& what) {
            return what == "PreDo" ? 974 : what == "Do" ? 975 : what == "Undo" ? 977 : 0;
        }));
        if (!action->Bind(a.pluginPath,
                          {a.dataVerifyFunction, a.actionFunction, a.preDoFunction, a.undoFunction})) {
            Log(968, true, {a.actionName});
            m_usable = false;
            return false;
        }
        m_actions.push_back(std::move(action));
    }
    for (size_t i = 0; i < item.Notifications().Count(); ++i) {
        const obrules::NotifyItem& n = item.Notifications().At(i);
        // Only the first 40 characters of the built-in name count: if it has 45, an entry holding
        // the first 40 matches and one holding all 45 does not.
        if (!m_host.builtInName.empty() && SameIgnoringCase(n.notifyName, m_host.builtInName.substr(0, 40))) {
            // The built-in entry binds nothing: its data are the rule's office hours.
            m_hasOfficeHours = true;
            m_officeHours.Parse(n.notifyData);
            // The null keeps this vector level with m_notifyNames and m_notifyData; Notify skips
            // it.
            m_notifications.push_back(nullptr);
            m_notifyNames.push_back(n.notifyName);
            m_notifyData.push_back(n.notifyData);
            continue;
        }
        auto notify = std::make_unique<ObNotifyItem>(language);
        notify->SetGuard(Guard(n.notifyName, [](const std::string&) { return 976; }));
        if (!notify->Bind(n.pluginPath, {n.dataVerifyFunction, n.notifyFunction})) {
            Log(969, true, {n.notifyName});
            m_usable = false;
            return false;
        }
        m_notifications.push_back(std::move(notify));
        m_notifyNames.push_back(n.notifyName);
        m_notifyData.push_back(n.notifyData);
    }
    return true;
}

void ObRule::StartTriggers(const obrules::RuleItem& item) {
    ObRuleState& state = m_runtime->State();
    for (size_t i = 0; i < m_triggers.size(); ++i) {
        const obrules::TriggerItem& t = item.Triggers().At(i);
        m_triggers[i]->Start(t.triggerName, t.triggerData, state.triggers[i].userData);
        state.triggers[i].instance = m_triggers[i]->Instance();
    }
}

void ObRule::WorkerLoop() {
    for (;;) {
        DWORD which = WaitForMultipleObjects(kEventCount, m_events, FALSE, m_host.timing.workerWait);
        if (which == WAIT_TIMEOUT)
            continue;
        if (which == WAIT_FAILED || which == WAIT_OBJECT_0 + kAbort)
            return;
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        switch (which - WAIT_OBJECT_0) {
        case kDo:
            m_runtime->OnDo(false);
            break;
        case kAutoEscalate:
            m_runtime->OnDo(true);
            break;
        case kUndo:
            m_runtime->OnUndo(false);
            break;
        case kUndoByOperator:
            m_runtime->OnUndo(true);
            break;
        default:
            break;
        }
        m_outOfOffice = m_runtime->State().outOfOffice != 0;
        SaveIfChanged();
    }
}

void ObRule::SaveIfChanged() {
    ObRuleState state = m_runtime->State();
    state.bootId = m_host.bootId;
    // Comparing the encoded forms spares a file write when the handled event left the state as it
    // was.
    auto bytes = EncodeRuleSnapshot(state);
    if (bytes == m_lastSaved)
        return;
    Save();
}

// Only signals the worker; the reaction itself does not run on the calling thread. Asking stops at
// the first trigger that says no, and one that is not ready adds no answer: a yes gives {1}, a no
// gives {0}, and no ready trigger gives an empty list for ConditionHolds to judge.
bool ObRule::Poll() {
    bool holds = false;
    {
        // The lock keeps the module from being asked while the feed hands it a record.
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        std::vector<DWORD> answers;
        for (auto& trigger : m_triggers) {
            if (!trigger->Ready())
                continue;
            bool fired = trigger->IsTriggered();
            answers.push_back(fired ? 1 : 0);
            if (!fired)
                break;
        }
        holds = ObRuleRuntime::ConditionHolds(answers);
    }
    if (m_events[kDo] == nullptr)
        return holds;
    if (holds) {
        // An escalation the operator asked for stays asked for while the rule holds: the worker may
        // not have woken for it before this poll, and resetting it would drop the request unseen.
        ResetEvent(m_events[kUndo]);
        ResetEvent(m_events[kUndoByOperator]);
        // Signalled at each poll that finds the condition holding, not just at the first, so the
        // runtime can get several OnDo calls during one firing.
        SetEvent(m_events[kDo]);
    } else {
        // Requests the worker has not yet picked up are withdrawn, so that it does not react to a
        // condition that has ended. A pending take-back by the operator is left alone.
        ResetEvent(m_events[kDo]);
        ResetEvent(m_events[kAutoEscalate]);
        ResetEvent(m_events[kUndo]);
        SetEvent(m_events[kUndo]);
    }
    return holds;
}

bool ObRule::CanShowStatus() const {
    return !m_triggers.empty() && m_triggers[0]->Ready() && m_triggers[0]->Instance() != 0;
}

bool ObRule::ShowStatus(std::u16string* text, bool* fired) {
    if (!CanShowStatus())
        return false;
    WCHAR buffer[OB_SHOW_TEXT_CHARS] = {};
    ShowYourDataRequest request{};
    request.text = buffer;
    m_triggers[0]->ShowYourData(request);
    if (m_triggers[0]->Faulted())
        return false;
    buffer[OB_SHOW_TEXT_CHARS - 1] = 0; // a module that filled the whole buffer
    *text = std::u16string(reinterpret_cast<const char16_t*>(buffer));
    *fired = request.notFired == 0;
    return true;
}

// Resets run before sets, so an event named in both lists ends up set. Null handles, as in a
// disabled rule, are skipped.
void ObRule::ChangeEvents(const ObEventChange& change) {
    auto handle = [this](ObRuleEvent e) {
        return m_events[e == ObRuleEvent::Do             ? kDo
                        : e == ObRuleEvent::AutoEscalate ? kAutoEscalate
                        : e == ObRuleEvent::Undo         ? kUndo
                                                         : kUndoByOperator];
    };
    for (ObRuleEvent e : change.reset)
        if (HANDLE h = handle(e))
            ResetEvent(h);
    for (ObRuleEvent e : change.set)
        if (HANDLE h = handle(e))
            SetEvent(h);
}

void ObRule::NewData(void* record, DWORD size) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (auto& trigger : m_triggers)
        if (trigger->Ready())
            trigger->NewData(record, size);
}

// The worker already holds m_lock when it gets here through SaveIfChanged, so the mutex has to be
// recursive. The user data is not refreshed here, because it comes from Uninitialize, which this
// file calls only in the destructor.
void ObRule::Save() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    ObRuleState& state = m_runtime->State();
    for (size_t i = 0; i < m_triggers.size(); ++i) {
        m_triggers[i]->Host().SaveToFile();
        state.triggers[i].instance = m_triggers[i]->Instance();
        state.triggers[i].resultItem = m_triggers[i]->ResultItem();
    }
    WriteSnapshot();
}

DWORD ObRule::Now() {
    return GetTickCount();
}

void ObRule::Log(int id, bool error, const std::vector<std::u16string>& inserts) {
    if (m_host.log)
        m_host.log(id, error, inserts);
}

bool ObRule::OutsideOfficeHours() {
    if (!m_hasOfficeHours)
        return false;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return m_officeHours.IsOutside(local);
}

ObCallResult ObRule::PreDo(size_t action) {
    DWORD value = 0;
    ObTriggerItem* trigger = m_triggers.empty() ? nullptr : m_triggers[0].get();
    bool ok = m_actions[action]->PreDo(trigger, value);
    return {!ok, value};
}

// action picks the module and its data, streamNumber only the file: 3 gives the stamp followed by
// _Action(3)ShMem.dat.
ObCallResult ObRule::Do(size_t action, size_t streamNumber) {
    DWORD value = 0;
    ObTriggerItem* trigger = m_triggers.empty() ? nullptr : m_triggers[0].get();
    std::string file = StateFile(u"_Action(") + std::to_string(streamNumber) + ")ShMem.dat";
    bool ok = m_actions[action]->Do(m_actionData[action], trigger, file, value);
    return {!ok, value};
}

bool ObRule::HasUndo(size_t action) {
    return m_actions[action]->HasUndo();
}

ObCallResult ObRule::Undo(size_t action, DWORD doResult) {
    std::optional<DWORD> value = m_actions[action]->Undo(doResult);
    return {m_actions[action]->Faulted(), value.value_or(0)};
}

void ObRule::DropActionStream(size_t action) {
    m_actions[action]->DropStream();
}

ObCallResult ObRule::ResetTrigger() {
    if (m_triggers.empty())
        return {};
    DWORD value = m_triggers[0]->ResetData() ? 1 : 0;
    return {m_triggers[0]->Faulted(), value};
}

void ObRule::FreeTriggerResult() {
    if (!m_triggers.empty())
        m_triggers[0]->FreeResult();
}

// Tries each bound notification in turn, and a failing one does not keep the rest from being sent.
// Message 1005 is for a Send that returned true with result 0; a fault is logged as 976 by the
// guard set in Bind.
void ObRule::Notify(int titleId, const std::u16string& text, DWORD code) {
    std::u16string title = Text(titleId, {});
    for (size_t i = 0; i < m_notifications.size(); ++i) {
        if (m_notifications[i] == nullptr)
            continue;
        DWORD result = 0;
        if (m_notifications[i]->Send(title, text, m_settings.displayName, code, m_notifyData[i], result) &&
            result == 0)
            Log(1005, true, {m_notifyNames[i]});
    }
}

std::u16string ObRule::Text(int id, const std::vector<std::u16string>& inserts) {
    return m_host.text ? m_host.text(id, inserts) : std::u16string();
}

std::u16string ObRule::ComputerName() {
    WCHAR name[256] = {};
    DWORD size = 256;
    // size goes in as the buffer's capacity and comes back as the length of the name without its
    // terminator.
    return GetComputerNameW(name, &size) ? std::u16string(name, size) : std::u16string();
}

// The fixed English names keep the text independent of the locale. The day of the month is not
// padded but the time is, so day 5 at 9:07 gives "5 09:07:00"; the text ends in a newline.
std::u16string ObRule::LocalTimeText() {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %d %02d:%02d:%02d %04d\n", days[t.tm_wday % 7],
                  months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

ObConfirm ObRule::Confirm(const std::vector<size_t>& offered, std::vector<size_t>* chosen) {
    // The dialog runs on the GUI thread; the worker waits for it, so the rule handles no event meanwhile.
    ObConfirmPrompt prompt(m_settings.displayName, m_settings.actionNames, offered);
    if (prompt.NothingLeft())
        return ObConfirm::NothingLeft;
    return m_host.desk ? m_host.desk->Confirm(prompt, chosen) : ObConfirm::Cancel;
}

void ObRule::ShowActionsInformation() {
    if (m_host.desk)
        m_host.desk->ShowActions(m_settings.displayName, m_settings.actionNames);
}

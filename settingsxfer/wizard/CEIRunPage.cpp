// The run page: a worker that never touches widgets runs the export and import; the page polls its
// state, asks after five minutes whether to stop, and a stop waits for the running library call.
#include "CEIMasterDialog.h"
#include "EIPages.h"
#include "Installation.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"
#include <QLabel>
#include <QMetaObject>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace eiwizard {

RunEnvironment RunEnvironment::Installed() {
    RunEnvironment env;
    env.dataDirectory = [] { return FindNotesDataDirectory(WinrtMachineKeys()); };
    env.loadLibrary = []() -> std::optional<ExpImpCalls> {
        auto lib = std::make_shared<ExpImpLibrary>();
        if (!lib->Load(WinrtMachineKeys())) {
            return std::nullopt;
        }
        // The calls keep the library loaded for as long as the run holds them.
        ExpImpCalls calls = lib->Calls();
        return ExpImpCalls{[lib, f = calls.exportSettings](const EISettings& s) { return f(s); },
                           [lib, f = calls.importSettings](const EISettings& s) { return f(s); },
                           [lib, f = calls.getErrorStr](char* b, int n) { return f(b, n); }};
    };
    env.nowMs = [] {
        // A steady clock does not jump when the system time is changed, so the measured run time
        // stays right.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    return env;
}

// Only sets up the timers; they start in OnSetActive. Both fire on the page's own thread, so their
// handlers may touch widgets.
CEIRunPage::CEIRunPage(HMODULE module) : EIPage(kRunPage, module, configwizard::PageKind::Header, 9, 10) {
    poll_.setInterval(100);
    duration_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, [this] { PollState(); });
    connect(&duration_, &QTimer::timeout, this, [this] { CheckDuration(); });
}

// A std::thread that is still joinable when destroyed ends the program, so the worker is told to
// stop and then waited for.
CEIRunPage::~CEIRunPage() {
    if (worker_.joinable()) {
        if (run_) {
            run_->RequestStop();
            int released = kRunStarted;
            // A worker that was never released waits for its state to change, and no poll will
            // come any more. Moving it to kRunNotStarted lets it leave; the exchange does nothing
            // if the run has already been released.
            run_->state.compare_exchange_strong(released, kRunNotStarted);
        }
        worker_.join();
    }
}

bool CEIRunPage::Running() const {
    // Relies on the order of the state values: those up to kRunRunning count as running, the end
    // states lie above.
    return run_ && run_->state.load() <= kRunRunning && worker_.joinable();
}

void CEIRunPage::SetStatus(const QString& text) {
    status_ = text;
    if (auto* label = talvexui::Control<QLabel>(this, 1017)) {
        label->setText(text);
    }
}

void CEIRunPage::OnSetActive() {
    if (worker_.joinable()) {
        return; // one run per wizard
    }
    SetStatus(Text(23));
    // Created before the thread starts, because Work reads run_ at once.
    run_ = std::make_unique<ExportImportRun>();
    // A copy taken on the page's thread, so the worker shares no settings object with the dialog.
    EISettings settings = Settings() ? *Settings() : EISettings{};
    try {
        worker_ = std::thread([this, settings] { Work(settings); });
    } catch (const std::system_error&) {
        // The timers are started even so: the next poll finds this state, shows text 26 and offers
        // Finish.
        run_->state = kRunNotStarted;
    }
    clock_.emplace(env_.nowMs());
    duration_.start();
    poll_.start();
}

void CEIRunPage::OnPostSetActive() {
    Master()->ShowCancel(false);
    Master()->ShowNext(false);
    Master()->ShowBack(false);
}

void CEIRunPage::StopTimers() {
    poll_.stop();
    duration_.stop();
}

// Drives the run from the page's side: the first tick releases the waiting worker, later ones look
// for an end state. Done moves on to the next page; failure keeps the page open with its status
// text.
void CEIRunPage::PollState() {
    int expected = kRunStarted;
    if (run_->state.compare_exchange_strong(expected, kRunReleased)) {
        return;
    }
    const int state = run_->state.load();
    if (state == kRunDone) {
        StopTimers();
        // Joined before the page changes, so the worker has also restored the working directory by
        // then.
        worker_.join();
        Master()->OnNext();
        return;
    }
    if (state >= kRunFailed) {
        // Other failures have already set their own text from the worker; this one never got that
        // far.
        if (state == kRunNotStarted) {
            SetStatus(Text(26));
        }
        if (worker_.joinable()) {
            worker_.join();
        }
        Master()->ShowCancel(false);
        Master()->ShowBack(false);
        Master()->ShowNext(true);
        Master()->SetNextText(2);
        StopTimers();
    }
}

void CEIRunPage::CheckDuration() {
    if (!clock_ || !clock_->Due(env_.nowMs())) {
        return;
    }
    // Stopped while the question is open, so a further tick cannot ask it a second time. After Yes
    // it stays stopped, and the poll timer alone notices the end of the run.
    duration_.stop();
    if (Ask(24, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        // The worker ends before its next library call and reports the stop itself.
        run_->RequestStop();
        return;
    }
    // Counts from the answer, not from the moment the question came up, so the time it stood open
    // is not charged to the next interval.
    clock_->Restart(env_.nowMs());
    duration_.start();
}

// PollState calls Next itself once the run is done; 0 then lets the dialog go on. After a failure
// the button finishes the wizard, and the page must not be left as well.
int CEIRunPage::OnWizardNext() {
    if (State() < kRunFailed) {
        return 0;
    }
    Master()->OnFinish();
    return configwizard::kStayOnPage;
}

void CEIRunPage::Work(EISettings settings) {
    // Released by the page's first poll.
    while (run_->state.load() == kRunStarted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int released = kRunReleased;
    // Fails when the destructor has set kRunNotStarted; the worker then leaves without starting
    // anything.
    if (!run_->state.compare_exchange_strong(released, kRunRunning)) {
        return;
    }
    RunPorts ports;
    ports.text = [this](unsigned id) { return Text(id).toStdString(); };
    ports.setStatus = [this](const std::string& text) {
        const QString status = QString::fromStdString(text);
        // Queued, so the label is changed on the page's thread while the worker goes on; the text
        // is therefore captured by value.
        QMetaObject::invokeMethod(
            this, [this, status] { SetStatus(status); }, Qt::QueuedConnection);
    };
    ports.askImportAfterFailedExport = [this] {
        bool yes = false;
        // Blocks the worker until the question is answered, which is why yes can be captured by
        // reference. Called from the page's own thread, this would deadlock.
        QMetaObject::invokeMethod(
            this, [this, &yes] { yes = Ask(43, MB_YESNO | MB_ICONQUESTION) == IDYES; },
            Qt::BlockingQueuedConnection);
        return yes;
    };
    const std::optional<std::string> dataDir = env_.dataDirectory();
    if (!dataDir) {
        // The text is queued before the state is set, so it is on its way when the poll sees the
        // failure. The other early exits keep the same order.
        ports.setStatus(ports.text(28));
        run_->state = kRunFailed;
        return;
    }
    const std::optional<ExpImpCalls> calls = env_.loadLibrary();
    if (!calls) {
        ports.setStatus(ports.text(29));
        run_->state = kRunFailed;
        return;
    }
    // The working directory belongs to the whole process, so it is noted here and put back after
    // the run. If it cannot be read, the process stays in the data directory.
    char saved[4096] = {};
    const bool haveSaved = ::getcwd(saved, sizeof saved) != nullptr;
    if (::chdir(dataDir->c_str()) != 0) {
        ports.setStatus(ports.text(28));
        run_->state = kRunFailed;
        return;
    }
    // The texts are read on this thread from the language library: loading a string touches no widget.
    run_->Work(*calls, &settings, ports);
    if (haveSaved && ::chdir(saved) != 0) {
        ports.setStatus(ports.text(52));
    }
}

} // namespace eiwizard

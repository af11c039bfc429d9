// The "Applying" page and its update thread.
#include "CApplySettingsPage.h"
#include "CCWMasterDialog.h"
#include "ui/resource_windows.h"
#include "update/CWTrace.h"
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <unistd.h>

namespace configwizard {

using talvexui::Control;

namespace {
// Runs the configuration update on a worker thread while the page shows its operation and
// progress. OnSetActive takes the settings lock, starts the Notes session and launches the worker,
// whose reports are queued to the page's thread. The worker clears running_ when its function
// returns, while a queued report sets finished_ and failed_; the timer waits for both before it
// moves on or offers Cancel. OnKillActive gives back the lock, joins the worker and then ends the
// session.
std::u16string U16(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}
} // namespace

CApplySettingsPage::CApplySettingsPage(HMODULE module) : CWizardPage(147, module), module_(module) {
    SetKind(PageKind::Header);
    title = U16(talvexui::LoadText(module, 115));
    subtitle = U16(talvexui::LoadText(module, 116));
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

// Destroying a std::thread that is still joinable terminates the program, so the worker is joined
// first.
CApplySettingsPage::~CApplySettingsPage() {
    Join();
}

// Blocks until the worker has ended. A thread that was never started or is already joined is not
// joinable, so repeated calls do nothing.
void CApplySettingsPage::Join() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

// The cast is unchecked: the page must be owned by a CCWMasterDialog or by nothing, in which case
// the result is null.
CCWMasterDialog* CApplySettingsPage::Master() const {
    return static_cast<CCWMasterDialog*>(Owner());
}

bool CApplySettingsPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    if (QWidget* percent = Control<QWidget>(this, 1031)) {
        percent->hide();
    }
    // The template's progress control is a plain widget here: a bar takes its place.
    if (QWidget* place = Control<QWidget>(this, 1029)) {
        progress_ = new QProgressBar(this);
        progress_->setGeometry(place->geometry());
        progress_->setTextVisible(false);
        progress_->setRange(0, 100);
        // The placeholder may go only after its geometry has been copied; the bar then takes over
        // the name 1029.
        delete place;
        progress_->setObjectName("1029");
        progress_->show();
    }
    return true;
}

void CApplySettingsPage::OnSetActive() {
    CWTraceScope trace("CApplySettingsPage::OnSetActive( )");
    timer_.start();
    CCWMasterDialog* master = Master();
    if (master == nullptr) {
        OnConfigurationUpdateFinished(CW_RESULT_NO_PARENT, CW_ERR_PARAMETERS);
        CW_TRACE(error, "CApplySettingsPage::OnSetActive( ) Failed to get parent");
        return;
    }
    CW_TRACE(function, "CApplySettingsPage::OnSetActive( ) Locking access down to configuration object");
    CCWSettings* settings = master->LockSettings();
    // Remembers that this page owes one unlock, so OnKillActive releases the lock only if it was
    // taken here.
    holdsSettings_ = true;
    SetOperation(talvexui::LoadText(module_, 131));
    const CCWInstallation& app = master->App();
    // A partitioned server starts its session from the first partition's directory. A failed
    // change is only logged and the start goes on.
    if (app.IsPartitioned() && !app.GetDataDirectory(0).empty() &&
        ::chdir(app.GetDataDirectory(0).c_str()) != 0) {
        CW_TRACE(warning, "CApplySettingsPage::OnSetActive( ) Cannot change to %s",
                 app.GetDataDirectory(0).c_str());
    }
    // Assigning to a std::thread that is still joinable terminates the program, so a worker from
    // an earlier visit must be joined first.
    Join();
    if (STATUS status = session_.init(); status != NOERROR) {
        char text[256];
        CCWInstallation::GetErrorText(status, text, sizeof text);
        CW_TRACE(error, "%s: %s", "CApplySettingsPage::OnSetActive( ) Failed to initialise Domino session",
                 text);
        SetOperation(talvexui::LoadText(module_, 194));
        finished_ = failed_ = true;
    } else {
        notesStarted_ = true;
        finished_ = failed_ = false;
        // Set before the thread exists: set afterwards, it could overwrite the false of a worker
        // that had already ended, and the timer would wait forever.
        running_ = true;
        try {
            // The worker uses the installation and settings in place, so both must outlive it; the
            // pause is copied.
            worker_ = std::thread([this, &app, settings, pause = pauseMs_] {
                CW_ConfigurationUpdateThread(app, *settings, *this, pause);
                running_ = false;
            });
        } catch (const std::system_error&) {
            // No thread started, so nobody else would clear the flag, and the master dialog would
            // go on refusing to close.
            running_ = false;
            SetOperation(talvexui::LoadText(module_, 132));
            finished_ = failed_ = true;
        }
    }
    const int step = CW_ProgressStepSize(app.IsPartitioned(), app.PartitionCount());
    if (progress_) {
        // Reports the worker has already queued run only once control returns to the event loop,
        // so this reset cannot erase their steps.
        progress_->setValue(0);
        progress_->setProperty("step", step);
    }
    CW_TRACE(function, "CApplySettingsPage::OnSetActive() Setup progress bar. Step Increment is %d", step);
}

// The master's OnNext shows Back just before this call, so the buttons have to be hidden here to
// stay hidden.
void CApplySettingsPage::OnPostSetActive() {
    if (CCWMasterDialog* master = Master()) {
        master->ShowBack(false);
        master->ShowNext(false);
        master->ShowCancel(false);
        // A session that could not start leaves only Cancel at once.
        if (failed_) {
            OnTimer();
        }
    }
}

bool CApplySettingsPage::OnKillActive() {
    CWTraceScope trace("CApplySettingsPage::OnKillActive( )");
    if (CCWMasterDialog* master = Master(); master && holdsSettings_) {
        master->UnlockSettings();
        holdsSettings_ = false;
        CW_TRACE(info, "CApplySettingsPage::OnKillActive( ) Unlocked configuration");
    }
    // The worker must have ended before the session it may be using is terminated.
    Join();
    if (notesStarted_) {
        CW_TRACE(info, "CApplySettingsPage::OnKillActive( ) Terminating Domino session");
        session_.term();
        notesStarted_ = false;
    }
    return true;
}

void CApplySettingsPage::OnTimer() {
    // Neither flag is enough alone: finished_ can be set while the worker is still returning, and
    // running_ can be false while its last report is still queued.
    if (!finished_ || running_) {
        return;
    }
    // Stopped first, so that a later tick cannot call OnNext a second time.
    timer_.stop();
    if (!failed_) {
        Master()->OnNext();
    } else {
        Master()->ShowBack(false);
        Master()->ShowNext(false);
        Master()->ShowCancel(true);
    }
}

QString CApplySettingsPage::OperationText() const {
    auto* label = Control<QLabel>(const_cast<CApplySettingsPage*>(this), 1030);
    return label ? label->text() : QString();
}

int CApplySettingsPage::Progress() const {
    return progress_ ? progress_->value() : 0;
}

void CApplySettingsPage::SetOperation(const QString& text) {
    if (auto* label = Control<QLabel>(this, 1030)) {
        label->setText(text);
    }
}

// The three reports come from the update thread and are carried out on the page's thread.
void CApplySettingsPage::ProgressStep() {
    // With the page as context object, Qt drops calls still waiting when the page is destroyed.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (progress_) {
                // QProgressBar ignores values above its maximum. At 95 with a step of 10, the cap
                // gives 100 where 105 would leave the bar at 95.
                progress_->setValue(std::min(100, progress_->value() + progress_->property("step").toInt()));
            }
        },
        Qt::QueuedConnection);
}

void CApplySettingsPage::OnUpdateOperationText(const std::string& text) {
    // The text is copied into the call, because the caller's string may be gone by the time it
    // runs.
    QMetaObject::invokeMethod(
        this, [this, t = QString::fromStdString(text)] { SetOperation(t); }, Qt::QueuedConnection);
}

void CApplySettingsPage::OnConfigurationUpdateFinished(int result, STATUS status) {
    // The flags are set here, on the update thread, only after the page has its text: the timer
    // sees them on the page's thread in the order the reports were queued.
    QMetaObject::invokeMethod(
        this,
        [this, result, status] {
            if (result == 0) {
                if (progress_) {
                    // Fills the bar even if the single steps did not add up to 100.
                    progress_->setValue(100);
                }
                finished_ = true;
                failed_ = false;
                return;
            }
            const std::string text = CW_UpdateResultText(result, status);
            CW_TRACE(error,
                     "CApplySettingsPage::OnConfigurationUpdateFinished( %d, %d ) Update of database failed",
                     result, status);
            CW_TRACE(error, "CApplySettingsPage::OnConfigurationUpdateFinished( %d, %d ) %s", result, status,
                     text.c_str());
            SetOperation(QString::fromStdString(text));
            if (progress_) {
                progress_->setValue(0);
            }
            finished_ = failed_ = true;
        },
        Qt::QueuedConnection);
}

} // namespace configwizard

// The "Applying" page: takes the settings, starts the update thread over every partition and shows
// its operation and progress; once the thread has ended it moves on, or after a failure leaves only
// Cancel.
#pragma once
#include "CWNotesSession.h"
#include "app/CWConfigurationUpdate.h"
#include "wizard/CWizardPage.h"
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

class QProgressBar;

namespace configwizard {

class CCWMasterDialog;

class CApplySettingsPage : public CWizardPage, private ICWUpdateReport {
  public:
    explicit CApplySettingsPage(HMODULE module);
    ~CApplySettingsPage() override;
    void SetNotesSession(NotesSession session) { session_ = std::move(session); }
    // The pause before and after the run that lets the page show its first state.
    void SetPause(unsigned ms) { pauseMs_ = ms; }

    void OnSetActive() override;
    void OnPostSetActive() override;
    bool OnKillActive() override;
    // The 500 ms timer's work.
    void OnTimer();

    bool Finished() const { return finished_; }
    bool Failed() const { return failed_; }
    // The thread is between its start and its end: the wizard may not close.
    bool Running() const { return running_; }
    // Waits for the update thread to end (the owner does before it lets the settings go).
    void WaitForUpdate() { Join(); }
    QString OperationText() const;
    int Progress() const;

  protected:
    bool OnInitDialog() override;

  private:
    CCWMasterDialog* Master() const;
    void ProgressStep() override;
    void OnUpdateOperationText(const std::string& text) override;
    void OnConfigurationUpdateFinished(int result, STATUS status) override;
    void SetOperation(const QString& text);
    void Join();

    HMODULE module_;
    NotesSession session_ = NotesSession::Process();
    unsigned pauseMs_ = 1000;
    bool notesStarted_ = false;
    bool holdsSettings_ = false;
    QProgressBar* progress_ = nullptr;
    QTimer timer_;
    std::atomic<bool> finished_{false}, failed_{false}, running_{false};
    std::thread worker_;
};

} // namespace configwizard

// The export and import wizard's pages: choose, export, import, log, ready, run and finish.
#pragma once
#include "ExportImportRun.h"
#include "wizard/CWizardPage.h"
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace eiwizard {

class CEIMasterDialog;

// What a page shares: its master, the run's settings and the language library's texts and controls.
class EIPage : public configwizard::CWizardPage {
  public:
    EIPage(unsigned id, HMODULE module, configwizard::PageKind kind, unsigned titleId = 0,
           unsigned subtitleId = 0);

  protected:
    CEIMasterDialog* Master() const;
    EISettings* Settings() const;
    QString Text(unsigned id) const;
    QString EditText(int id) const;
    bool Checked(int id) const;
    // A message box of the language library's texts owned by the wizard.
    int Ask(unsigned textId, unsigned style) const;
    // Shows text, focuses the control and answers -1.
    int Refuse(unsigned textId, int control) const;
    HMODULE module_;
};

class CEIChoosePage : public EIPage {
  public:
    explicit CEIChoosePage(HMODULE module);
    bool OnInitDialog() override;
    void OnSetActive() override;
    int OnWizardNext() override;
};

class CEIExportPage : public EIPage {
  public:
    explicit CEIExportPage(HMODULE module);
    void OnSetActive() override;
    int OnWizardNext() override;
};

class CEIImportPage : public EIPage {
  public:
    explicit CEIImportPage(HMODULE module);
    bool OnInitDialog() override;
    void OnSetActive() override;
    int OnWizardNext() override;
};

class CEILogPage : public EIPage {
  public:
    explicit CEILogPage(HMODULE module);
    bool OnInitDialog() override;
    void OnSetActive() override;
    int OnWizardNext() override;

  private:
    void ShowWarning();
};

class CEIReadyPage : public EIPage {
  public:
    explicit CEIReadyPage(HMODULE module) : EIPage(kReadyPage, module, configwizard::PageKind::Header, 8) {}
};

// Where the run finds its data directory and library, and its clock; tests give their own.
struct RunEnvironment {
    std::function<std::optional<std::string>()> dataDirectory;
    std::function<std::optional<ExpImpCalls>()> loadLibrary;
    std::function<int64_t()> nowMs;
    static RunEnvironment Installed();
};

class CEIRunPage : public EIPage {
  public:
    explicit CEIRunPage(HMODULE module);
    ~CEIRunPage() override;
    void SetEnvironment(RunEnvironment env) { env_ = std::move(env); }
    void OnSetActive() override;
    void OnPostSetActive() override;
    int OnWizardNext() override;
    // The worker is between its start and its end.
    bool Running() const;
    int State() const { return run_ ? run_->state.load() : kRunNotStarted; }
    const QString& Status() const { return status_; }
    // The two timers' work, callable by tests.
    void PollState();
    void CheckDuration();

  private:
    void SetStatus(const QString& text);
    void Work(EISettings settings);
    void StopTimers();

    RunEnvironment env_ = RunEnvironment::Installed();
    std::unique_ptr<ExportImportRun> run_;
    std::thread worker_;
    QTimer poll_, duration_;
    std::optional<StopQuestionClock> clock_;
    QString status_;
};

class CEIFinishPage : public EIPage {
  public:
    explicit CEIFinishPage(HMODULE module) : EIPage(kFinishPage, module, configwizard::PageKind::Full) {}
    bool OnInitDialog() override;
    void OnPostSetActive() override;
};

} // namespace eiwizard

// The configuration wizard's dialog: eleven pages in a fixed order, the options that admit the
// setting pages, "Step x of y" over the pages shown, and the settings the pages share with the
// update thread under one lock.
#pragma once
#include "CApplySettingsPage.h"
#include "CWPages.h"
#include "app/CCWInstallation.h"
#include "app/CCWPageChoice.h"
#include "update/CCWSettings.h"
#include "wizard/CWizardMasterDialog.h"
#include <memory>

namespace configwizard {

class CCWMasterDialog : public CWizardMasterDialog {
  public:
    CCWMasterDialog(HMODULE module, CCWInstallation& app, QWidget* parent = nullptr);
    ~CCWMasterDialog() override;

    // Runs the wizard modally; the dialog's result.
    int DoModal();

    CCWInstallation& App() { return app_; }
    const CCWPageChoice& Choice() const { return choice_; }
    void SetOption(uint16_t bit, bool on);
    bool IsPageIncluded(const CWizardPage* page) const;
    // 1: apply, 2: finish, other: next.
    void SetNextText(int kind);
    // The level's description text (0 high, 1 medium, 2 low).
    QString LevelDescription(int level) const;
    // Enters the settings lock; every call is paired with UnlockSettings on the same thread.
    CCWSettings* LockSettings();
    void UnlockSettings();
    // The settings as the pages left them (the caller holds no lock: for reading after the run).
    const CCWSettings& Settings() const { return *settings_; }
    // For logic that takes the settings lock itself.
    CCWSettings& SharedSettings() { return *settings_; }

    bool OnInitDialog() override;
    void OnNext() override;
    void OnBack() override;
    void OnCancel() override;

    CWelcomePage welcome;
    CWizardOptionsPage options;
    COnAccessSettingsPage onAccess;
    CMailSettingsPage mail;
    COnDemandSettingsPage onDemand;
    CServerSettingsPage server;
    CAutoUpdateSettingsPage datUpdate;
    CAutoUpdateSettingsPage engineUpdate;
    CReadyPage ready;
    CApplySettingsPage apply;
    CFinishPage finish;

  private:
    CWizardPage* Included(CWizardPage* from, int step) const;
    CCWInstallation& app_;
    CCWPageChoice choice_;
    std::unique_ptr<CCWSettings> settings_;
    int held_ = 0; // lock depth held by the user interface thread
};

} // namespace configwizard

// The export and import wizard's dialog: the seven pages in order, the pages the choices include,
// and Cancel asked first and refused while a run works.
#pragma once
#include "EIPages.h"
#include "wizard/CWizardMasterDialog.h"

namespace eiwizard {

class CEIMasterDialog : public configwizard::CWizardMasterDialog {
  public:
    explicit CEIMasterDialog(HMODULE module, QWidget* parent = nullptr);

    EISettings& Settings() { return settings_; }
    bool IsPageIncluded(const configwizard::CWizardPage* page) const;
    // 1: apply, 2: finish, other: next.
    void SetNextText(int kind);

    bool OnInitDialog() override;
    void OnNext() override;
    void OnBack() override;
    void OnCancel() override;

    CEIChoosePage choose;
    CEIExportPage exportPage;
    CEIImportPage importPage;
    CEILogPage log;
    CEIReadyPage ready;
    CEIRunPage run;
    CEIFinishPage finish;

  private:
    // Asks the shown page and shows the page it names or the next included one that way.
    void Move(bool forward);
    configwizard::CWizardPage* Included(configwizard::CWizardPage* from, int step) const;
    EISettings settings_;
};

} // namespace eiwizard

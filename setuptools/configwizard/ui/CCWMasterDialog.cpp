// The configuration wizard's dialog.
#include "CCWMasterDialog.h"
#include "ui/resource_windows.h"
#include "update/CWTrace.h"
#include "winrt/winuser.h"
#include <QPushButton>
#include <algorithm>

namespace configwizard {

// Leads the user through the wizard's pages and lets the chosen options decide which of them
// appear. OnNext and OnBack first ask the shown page, whose answer keeps it in place, names a
// target page, or with 0 leaves the move to the nearest included neighbour. The settings belong to
// this dialog and are handed out under a lock whose depth is counted in held_. Closing is refused
// while the apply page's worker runs, and the destructor waits for it before the settings go.
CCWMasterDialog::CCWMasterDialog(HMODULE module, CCWInstallation& app, QWidget* parent)
    : CWizardMasterDialog(139, module, WizardVariant::Configuration, parent), welcome(module),
      options(module), onAccess(module), mail(module), onDemand(module), server(module),
      datUpdate(module, CCWPageChoice::kSignatureFiles), engineUpdate(module, CCWPageChoice::kEngine),
      ready(module), apply(module), finish(module), app_(app), settings_(std::make_unique<CCWSettings>()) {
    CW_TRACE(function, "CCWMasterDialog::CCWMasterDialog(%d) IN", 139);
    // The order of this list is the order in which the pages are added to the wizard.
    for (CWizardPage* page : {static_cast<CWizardPage*>(&welcome), static_cast<CWizardPage*>(&options),
                              static_cast<CWizardPage*>(&onAccess), static_cast<CWizardPage*>(&mail),
                              static_cast<CWizardPage*>(&onDemand), static_cast<CWizardPage*>(&server),
                              static_cast<CWizardPage*>(&datUpdate), static_cast<CWizardPage*>(&engineUpdate),
                              static_cast<CWizardPage*>(&ready), static_cast<CWizardPage*>(&apply),
                              static_cast<CWizardPage*>(&finish)}) {
        AddPage(page, page->TemplateId());
    }
    CW_TRACE(function, "CCWMasterDialog::CCWMasterDialog(%d) OUT", 139);
}

CCWMasterDialog::~CCWMasterDialog() {
    // The update thread reads the settings, which go before the pages do.
    apply.WaitForUpdate();
    // A page that still holds the settings (the apply page after a failure) gives them back here.
    while (held_ > 0) {
        // Each call lowers held_ by one, so the loop ends: a failed apply page leaves 1, and a
        // single pass brings it to 0.
        UnlockSettings();
    }
}

int CCWMasterDialog::DoModal() {
    return exec();
}

bool CCWMasterDialog::OnInitDialog() {
    const bool ok = CWizardMasterDialog::OnInitDialog();
    SetCaption(talvexui::LoadText(Module(), 128));
    if (auto* next = talvexui::Control<QPushButton>(this, kNextButton)) {
        next->setFocus();
    }
    return ok;
}

// An option can change how many pages are shown, so the visible page's total is renewed and its
// header redrawn at once.
void CCWMasterDialog::SetOption(uint16_t bit, bool on) {
    choice_.SetOption(bit, on);
    if (CWizardPage* shown = GetActivePage()) {
        shown->stepTotal = choice_.StepTotal();
        InvalidateHeader(*shown);
    }
}

bool CCWMasterDialog::IsPageIncluded(const CWizardPage* page) const {
    if (page == nullptr) {
        return false;
    }
    const auto* autoUpdate = dynamic_cast<const CAutoUpdateSettingsPage*>(page);
    // Both update pages are of one class, so the type tells them apart; other pages pass 0.
    return choice_.IsPageIncluded(page->TemplateId(), autoUpdate ? autoUpdate->Type() : 0);
}

void CCWMasterDialog::SetNextText(int kind) {
    if (auto* next = talvexui::Control<QPushButton>(this, kNextButton)) {
        next->setText(talvexui::LoadText(Module(), kind == 1 ? 121 : kind == 2 ? 122 : 119));
    }
}

QString CCWMasterDialog::LevelDescription(int level) const {
    // Any level other than 0 or 1 gets text 123, so 2 and 7 read the same.
    return talvexui::LoadText(Module(), level == 0 ? 125 : level == 1 ? 124 : 123);
}

// Waits until the lock is free. The depth is raised only once the lock is held.
CCWSettings* CCWMasterDialog::LockSettings() {
    settings_->m_lock.lock();
    ++held_;
    return settings_.get();
}

void CCWMasterDialog::UnlockSettings() {
    // A surplus call does nothing, so a lock that was not taken here is not released.
    if (held_ > 0) {
        --held_;
        settings_->m_lock.unlock();
    }
}

CWizardPage* CCWMasterDialog::Included(CWizardPage* from, int step) const {
    return NeighbourPage(from, step, [this](const CWizardPage* page) { return IsPageIncluded(page); });
}

void CCWMasterDialog::OnNext() {
    CWizardPage* shown = GetActivePage();
    if (shown == nullptr) {
        return;
    }
    const int answer = shown->OnWizardNext();
    if (answer == kStayOnPage) {
        return;
    }
    CWizardPage* target = answer != 0 ? FindPage(static_cast<unsigned>(answer)) : Included(shown, +1);
    if (target == nullptr) {
        // With answer 0, no neighbour means the last included page has been passed and the wizard
        // ends. A named page that cannot be found leaves the current one showing.
        if (answer == 0) {
            EndWizard(kFinishResult);
        }
        return;
    }
    // The step values are set before activation, so the page already has them when it appears.
    target->stepTotal = choice_.StepTotal();
    target->stepNumber = choice_.StepForward();
    if (ActivatePage(target)) {
        // Comes before OnPostSetActive so that the page has the last word; the apply page hides
        // Back again.
        ShowBack(target != GetLastPage());
        target->OnPostSetActive();
    }
}

void CCWMasterDialog::OnBack() {
    CWizardPage* shown = GetActivePage();
    if (shown == nullptr) {
        return;
    }
    const int answer = shown->OnWizardBack();
    if (answer == kStayOnPage) {
        return;
    }
    CWizardPage* target = answer != 0 ? FindPage(static_cast<unsigned>(answer)) : Included(shown, -1);
    if (target == nullptr) {
        return;
    }
    target->stepNumber = choice_.StepBack();
    if (ActivatePage(target)) {
        // Nothing lies before the first page, so Back goes away there.
        if (target == GetFirstPage()) {
            ShowBack(false);
            EnableFinish(false);
        }
        ShowNext(true);
    }
}

void CCWMasterDialog::OnCancel() {
    // Closing while the update thread writes is refused: the page and the settings must outlive it.
    if (apply.Running()) {
        return;
    }
    // Only Yes closes the wizard; any other answer returns to the page.
    if (ShowMessage(127, 128, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        CWizardMasterDialog::OnCancel();
    }
}

} // namespace configwizard

// The export and import wizard's dialog.
#include "CEIMasterDialog.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"
#include <QPushButton>
#include <algorithm>
#include <initializer_list>

namespace eiwizard {

using configwizard::CWizardPage;

// The pages are members of the dialog and are registered by address. The list names its element
// type because the seven addresses have different types, from which a braced list could not deduce
// a common one.
CEIMasterDialog::CEIMasterDialog(HMODULE module, QWidget* parent)
    : CWizardMasterDialog(139, module, configwizard::WizardVariant::ExportImport, parent), choose(module),
      exportPage(module), importPage(module), log(module), ready(module), run(module), finish(module) {
    for (CWizardPage* page : std::initializer_list<CWizardPage*>{&choose, &exportPage, &importPage, &log,
                                                                 &ready, &run, &finish}) {
        AddPage(page, page->TemplateId());
    }
}

bool CEIMasterDialog::OnInitDialog() {
    const bool ok = CWizardMasterDialog::OnInitDialog();
    SetCaption(talvexui::LoadText(Module(), 1));
    if (auto* next = talvexui::Control<QPushButton>(this, configwizard::kNextButton)) {
        next->setFocus();
    }
    return ok;
}

bool CEIMasterDialog::IsPageIncluded(const CWizardPage* page) const {
    // The qualified name reaches the free function; unqualified, the member of the same name would
    // hide it.
    return page != nullptr && ::eiwizard::IsPageIncluded(page->TemplateId(), &settings_);
}

CWizardPage* CEIMasterDialog::Included(CWizardPage* from, int step) const {
    return NeighbourPage(from, step, [this](const CWizardPage* page) { return IsPageIncluded(page); });
}

void CEIMasterDialog::SetNextText(int kind) {
    if (auto* next = talvexui::Control<QPushButton>(this, configwizard::kNextButton)) {
        next->setText(talvexui::LoadText(Module(), kind == 1 ? 48 : kind == 2 ? 49 : 50));
    }
}

// The shown page decides first: kStayOnPage ends the move, 0 asks for the next included page in
// that direction, and another value is the id of the page to show.
void CEIMasterDialog::Move(bool forward) {
    CWizardPage* shown = GetActivePage();
    if (shown == nullptr) {
        return;
    }
    const int answer = forward ? shown->OnWizardNext() : shown->OnWizardBack();
    if (answer == configwizard::kStayOnPage) {
        return;
    }
    CWizardPage* target =
        answer != 0 ? FindPage(static_cast<unsigned>(answer)) : Included(shown, forward ? +1 : -1);
    if (target == nullptr) {
        // Only a plain Next without a further page ends the wizard. Back on the first page, or an
        // id that is not found, leaves everything as it is.
        if (forward && answer == 0) {
            EndWizard(1); // Next past the last page
        }
        return;
    }
    if (!ActivatePage(target)) {
        return;
    }
    ShowBack(forward ? target != GetLastPage() : target != GetFirstPage());
    ShowNext(true);
    // Has to come after the buttons are set: the run page hides Cancel, Next and Back here, and
    // ShowNext(true) would undo that.
    target->OnPostSetActive();
}

void CEIMasterDialog::OnNext() {
    Move(true);
}

void CEIMasterDialog::OnBack() {
    Move(false);
}

void CEIMasterDialog::OnCancel() {
    // A window close while the worker runs is refused: the run ends on its own.
    if (run.Running()) {
        return;
    }
    if (ShowMessage(14, 1, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        CWizardMasterDialog::OnCancel();
    }
}

} // namespace eiwizard

// Page activation, button states and hook calls of the wizard.
#include "wizard_controller.h"
#include <algorithm>

namespace configwizard {

// Moves the wizard from page to page, calling the page hooks and telling the surface what to show.
// Back and Next ask the shown page for an answer, Target turns it into a page and ActivatePage
// swaps the two; the buttons change only after the swap has worked. The created and active flags
// kept on the pages are the shared state, and Finish, Cancel and DestroyPages pass over pages that
// were not created. The step text is filled in here too: "Step %d of %d" with 2 and 5 gives "Step
// 2 of 5".
std::u16string WizardPageState::StepText() const {
    std::u16string out;
    const int values[] = {stepNumber, stepTotal};
    size_t used = 0;
    for (size_t i = 0; i < stepFormat.size(); ++i) {
        if (stepFormat[i] == u'%' && i + 1 < stepFormat.size() && stepFormat[i + 1] == u'd' && used < 2) {
            for (char c : std::to_string(values[used++])) {
                out += static_cast<char16_t>(c);
            }
            ++i;
        } else if (stepFormat[i] == u'%' && i + 1 < stepFormat.size() && stepFormat[i + 1] == u'%') {
            // "%%" gives one percent sign. A third "%d" finds no value left and is copied as it
            // stands by the last branch.
            out += u'%';
            ++i;
        } else {
            out += stepFormat[i];
        }
    }
    return out;
}

void WizardController::AddPage(WizardPageState* page, unsigned templateId) {
    // This id replaces the one from the page's constructor; FindPage and the hooks' answers go by
    // it.
    page->SetTemplateId(templateId);
    pages_.push_back(page);
}

WizardPageState* WizardController::GetActivePage() const {
    auto it = std::find_if(pages_.begin(), pages_.end(), [](const WizardPageState* p) { return p->active_; });
    return it == pages_.end() ? nullptr : *it;
}

WizardPageState* WizardController::FindPage(unsigned templateId) const {
    auto it = std::find_if(pages_.begin(), pages_.end(),
                           [templateId](const WizardPageState* p) { return p->TemplateId() == templateId; });
    return it == pages_.end() ? nullptr : *it;
}

bool WizardController::ActivatePage(WizardPageState* page) {
    if (page == nullptr) {
        return false;
    }
    // The window is built before the shown page is asked to leave, so a failed build leaves that
    // page in place.
    if (!page->created_) {
        if (!surface_.CreatePageWindow(*page)) {
            return false;
        }
        // Set before the hook, so that DestroyPages also frees the window of a page whose
        // OnCreatePage fails.
        page->created_ = true;
        if (!page->OnCreatePage()) {
            return false;
        }
    }
    if (!DeactivateActivePage()) {
        return false;
    }
    surface_.ShowPageWindow(*page, true);
    // During this hook GetActivePage returns null: the old page is already inactive and this one
    // is not yet marked.
    page->OnSetActive();
    page->active_ = true;
    if (page->Kind() == PageKind::Header) {
        surface_.InvalidateHeader(*page);
    }
    return true;
}

bool WizardController::DeactivateActivePage() {
    WizardPageState* shown = GetActivePage();
    if (shown == nullptr) {
        return true;
    }
    if (!shown->OnKillActive()) {
        return false;
    }
    surface_.ShowPageWindow(*shown, false);
    shown->active_ = false;
    return true;
}

bool WizardController::ShowFirstPage() {
    if (!DeactivateActivePage()) {
        return false;
    }
    // The buttons are set before the activation, so the first page's OnSetActive can still change
    // them. One page gives Finish without Next; three give Next without Finish.
    ShowBack(false);
    const bool single = pages_.size() < 2;
    EnableFinish(single);
    ShowNext(!single);
    return ActivatePage(GetFirstPage());
}

WizardPageState* WizardController::Target(int answer, int step) const {
    if (answer == kStayOnPage) {
        return nullptr;
    }
    if (answer != kAdjacentPage) {
        return FindPage(static_cast<unsigned>(answer));
    }
    auto it = std::find(pages_.begin(), pages_.end(), GetActivePage());
    if (it == pages_.end()) {
        return nullptr;
    }
    // With three pages, a step back from index 0 gives -1 and a step on from index 2 gives 3; both
    // mean no page.
    const auto index = (it - pages_.begin()) + step;
    if (index < 0 || index >= static_cast<long>(pages_.size())) {
        return nullptr;
    }
    return pages_[static_cast<size_t>(index)];
}

WizardPageState* WizardController::Move(bool forward) {
    WizardPageState* shown = GetActivePage();
    if (shown == nullptr) {
        return nullptr;
    }
    const int answer = forward ? shown->OnWizardNext() : shown->OnWizardBack();
    WizardPageState* target = Target(answer, forward ? +1 : -1);
    // Null covers a page that stays, an unknown id, a refusal by OnKillActive and a failed build
    // alike, so the callers then leave the buttons alone.
    return target != nullptr && ActivatePage(target) ? target : nullptr;
}

void WizardController::Back() {
    WizardPageState* target = Move(false);
    if (target == nullptr) {
        return;
    }
    if (target == GetFirstPage()) {
        ShowBack(false);
        EnableFinish(false);
    }
    ShowNext(true);
}

void WizardController::Next() {
    WizardPageState* target = Move(true);
    if (target == nullptr) {
        return;
    }
    if (target == GetLastPage()) {
        ShowNext(false);
        EnableFinish(true);
    }
    ShowBack(true);
}

void WizardController::Finish() {
    WizardPageState* shown = GetActivePage();
    if (shown != nullptr && !shown->OnKillActive()) {
        return;
    }
    for (WizardPageState* page : pages_) {
        // The first refusal stops the loop after earlier pages have run their hook, so
        // OnWizardFinish may be called again on the next try.
        if (page->created_ && !page->OnWizardFinish()) {
            return;
        }
    }
    surface_.EndWizard(kFinishResult);
}

void WizardController::Cancel() {
    for (WizardPageState* page : pages_) {
        if (page->created_ && !page->OnQueryCancel()) {
            return;
        }
    }
    surface_.EndWizard(kCancelResult);
}

void WizardController::DestroyPages() {
    for (WizardPageState* page : pages_) {
        // Clearing the flag below makes a second call do nothing and lets a later activation build
        // the page again.
        if (page->created_) {
            page->OnDestroyPage();
            surface_.DestroyPageWindow(*page);
            page->created_ = false;
            page->active_ = false;
        }
    }
}

void WizardController::EnableFinish(bool on) {
    buttons_.finishEnabled = on;
    Publish();
}

void WizardController::ShowBack(bool on) {
    buttons_.backShown = on;
    Publish();
}

void WizardController::ShowNext(bool on) {
    buttons_.nextShown = on;
    Publish();
}

void WizardController::ShowCancel(bool on) {
    buttons_.cancelShown = on;
    Publish();
}

} // namespace configwizard

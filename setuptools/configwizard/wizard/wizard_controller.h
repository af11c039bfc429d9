// The wizard's page list and its Back, Next, Finish and Cancel logic without widgets: which page is
// shown, which buttons are on, and which page hooks are called in what order.  The window side
// (creating, placing and showing page windows, the buttons, ending the dialog) is a WizardSurface.
#pragma once
#include <string>
#include <vector>

namespace configwizard {

enum class PageKind { Full = 1, Header = 2 };

// Page results of OnWizardBack and OnWizardNext besides a template id.
inline constexpr int kStayOnPage = -1;
inline constexpr int kAdjacentPage = 0;
// Dialog results.
inline constexpr int kFinishResult = 12325;
inline constexpr int kCancelResult = 2;

// A page's hooks and the state the controller keeps on it.
class WizardPageState {
  public:
    explicit WizardPageState(unsigned templateId) : templateId_(templateId) {}
    virtual ~WizardPageState() = default;

    // FALSE from OnCreatePage aborts the activation.
    virtual bool OnCreatePage() { return true; }
    virtual void OnDestroyPage() {}
    // FALSE keeps the page.
    virtual bool OnKillActive() { return true; }
    virtual void OnSetActive() {}
    // FALSE keeps the wizard open.
    virtual bool OnQueryCancel() { return true; }
    // kStayOnPage, kAdjacentPage or the template id of the page to show.
    virtual int OnWizardBack() { return kAdjacentPage; }
    virtual int OnWizardNext() { return kAdjacentPage; }
    // FALSE keeps the wizard open.
    virtual bool OnWizardFinish() { return true; }
    // Called by derived masters after a move once the buttons are set.
    virtual void OnPostSetActive() {}

    unsigned TemplateId() const { return templateId_; }
    void SetTemplateId(unsigned id) { templateId_ = id; }
    bool Created() const { return created_; }
    bool Active() const { return active_; }
    PageKind Kind() const { return kind_; }
    void SetKind(PageKind kind) { kind_ = kind; }
    // The master control whose top-left corner the page takes.
    unsigned PlaceholderId() const { return kind_ == PageKind::Full ? 1010 : 1004; }

    std::u16string title, subtitle;
    // "Step %d of %d" on pages that show a step; empty: none.
    std::u16string stepFormat;
    int stepNumber = 0, stepTotal = 0;
    // The step format with the step number and total in its two "%d".
    std::u16string StepText() const;

  private:
    friend class WizardController;
    unsigned templateId_;
    PageKind kind_ = PageKind::Header;
    bool created_ = false;
    bool active_ = false;
};

struct WizardButtons {
    bool backShown = false;
    bool nextShown = true;
    bool finishEnabled = false;
    bool cancelShown = true;
    bool operator==(const WizardButtons&) const = default;
};

// The window side of a wizard.
class WizardSurface {
  public:
    virtual ~WizardSurface() = default;
    // Creates the page's window from its template; false when it cannot.
    virtual bool CreatePageWindow(WizardPageState& page) = 0;
    virtual void DestroyPageWindow(WizardPageState& page) = 0;
    // Places the page on its placeholder and shows it, or hides it.
    virtual void ShowPageWindow(WizardPageState& page, bool shown) = 0;
    // The header band of a newly shown header page needs painting.
    virtual void InvalidateHeader(WizardPageState& page) = 0;
    virtual void SetButtons(const WizardButtons& buttons) = 0;
    // Ends the modal loop with kFinishResult or kCancelResult.
    virtual void EndWizard(int result) = 0;
};

class WizardController {
  public:
    explicit WizardController(WizardSurface& surface) : surface_(surface) {}
    WizardController(const WizardController&) = delete;
    WizardController& operator=(const WizardController&) = delete;

    // The controller does not own the pages.
    void AddPage(WizardPageState* page, unsigned templateId);
    const std::vector<WizardPageState*>& Pages() const { return pages_; }
    WizardPageState* GetActivePage() const;
    WizardPageState* GetFirstPage() const { return pages_.empty() ? nullptr : pages_.front(); }
    WizardPageState* GetLastPage() const { return pages_.empty() ? nullptr : pages_.back(); }
    WizardPageState* FindPage(unsigned templateId) const;

    bool ActivatePage(WizardPageState* page);
    bool DeactivateActivePage();
    bool ShowFirstPage();

    void Back();
    void Next();
    void Finish();
    void Cancel();
    // Every created page gets OnDestroyPage before its window goes.
    void DestroyPages();

    void EnableFinish(bool on);
    void ShowBack(bool on);
    void ShowNext(bool on);
    void ShowCancel(bool on);
    const WizardButtons& Buttons() const { return buttons_; }

  private:
    // The page a Back or Next answer names, or null.
    WizardPageState* Target(int answer, int step) const;
    // Asks the shown page where to go and shows that page; the page shown, or null.
    WizardPageState* Move(bool forward);
    void Publish() { surface_.SetButtons(buttons_); }

    WizardSurface& surface_;
    std::vector<WizardPageState*> pages_;
    WizardButtons buttons_;
};

} // namespace configwizard

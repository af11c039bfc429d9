// The wizard's modal dialog: its own template holds the header band, the two page placeholders and
// the Back, Next, Finish and Cancel buttons; pages are shown one at a time by a WizardController.
#pragma once
#include "winrt/libloader.h"
#include "wizard/CWizardPage.h"
#include "wizard/wizard_controller.h"
#include <QDialog>
#include <QRect>
#include <functional>

namespace configwizard {

// Control ids of the master's template.
enum MasterControl : unsigned {
    kHeaderBand = 1000,
    kTitleRect = 1001,
    kStepRect = 1002,
    kSubtitleRect = 1003,
    kHeaderPlaceholder = 1004,
    kFullPlaceholder = 1010,
    kHeaderLine = 1018,
    kBackButton = 12323,
    kNextButton = 12324,
    kFinishButton = 12325,
    kCancelButton = 2,
};

// The export and import wizard's variant draws a bitmap in place of the step text and shows control
// 1018 under header pages only.
enum class WizardVariant { Configuration, ExportImport };

class CWizardMasterDialog : public QDialog, protected WizardSurface {
  public:
    CWizardMasterDialog(unsigned templateId, HMODULE module = nullptr,
                        WizardVariant variant = WizardVariant::Configuration, QWidget* parent = nullptr);

    void AddPage(CWizardPage* page, unsigned templateId) { controller_.AddPage(page, templateId); }
    CWizardPage* GetActivePage() const { return Page(controller_.GetActivePage()); }
    CWizardPage* GetFirstPage() const { return Page(controller_.GetFirstPage()); }
    CWizardPage* GetLastPage() const { return Page(controller_.GetLastPage()); }
    CWizardPage* FindPage(unsigned templateId) const { return Page(controller_.FindPage(templateId)); }
    bool ActivatePage(CWizardPage* page) { return controller_.ActivatePage(page); }
    bool DeactivateActivePage() { return controller_.DeactivateActivePage(); }
    bool ShowFirstPage() { return controller_.ShowFirstPage(); }
    // The first page after (step +1) or before (-1) `from` that `included` admits, or null.
    CWizardPage* NeighbourPage(CWizardPage* from, int step,
                               const std::function<bool(const CWizardPage*)>& included) const;

    void EnableFinish(bool on) { controller_.EnableFinish(on); }
    void ShowBack(bool on) { controller_.ShowBack(on); }
    void ShowNext(bool on) { controller_.ShowNext(on); }
    void ShowCancel(bool on) { controller_.ShowCancel(on); }
    void SetCaption(const QString& text) { setWindowTitle(text); }
    // A message box owned by the master with two texts of the module; the button pressed.
    int ShowMessage(unsigned textId, unsigned captionId, unsigned style);

    // Builds the template and shows the first page; false when either fails.  Runs on first show.
    virtual bool OnInitDialog();
    // Back, Next and Finish; derived masters replace Back and Next.
    virtual void OnBack() { controller_.Back(); }
    virtual void OnNext() { controller_.Next(); }
    virtual void OnFinish() { controller_.Finish(); }
    // Cancel, Escape and the window's close: the created pages are asked first.
    virtual void OnCancel() { controller_.Cancel(); }
    // Each created page gets OnDestroyPage and loses its controls; runs when the dialog ends.
    void DestroyPages() { controller_.DestroyPages(); }

    // A control's rectangle in the master's coordinates; empty when there is none.
    QRect ControlRect(unsigned id) const;
    bool HasControl(unsigned id) const;
    WizardVariant Variant() const { return variant_; }
    HMODULE Module() const { return module_; }
    const WizardController& Controller() const { return controller_; }

    void done(int result) override;
    void reject() override { OnCancel(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    bool CreatePageWindow(WizardPageState& page) override;
    void DestroyPageWindow(WizardPageState& page) override;
    void ShowPageWindow(WizardPageState& page, bool shown) override;
    void InvalidateHeader(WizardPageState& page) override;
    void SetButtons(const WizardButtons& buttons) override;
    void EndWizard(int result) override;

  private:
    static CWizardPage* Page(WizardPageState* p) { return static_cast<CWizardPage*>(p); }

    unsigned templateId_;
    HMODULE module_;
    WizardVariant variant_;
    WizardController controller_;
    bool initialised_ = false;
    bool ending_ = false;
};

} // namespace configwizard

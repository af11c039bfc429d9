// The base of every wizard page: a child widget built from its own dialog template on first use,
// with the hooks the master calls and the header it paints for header pages.
#pragma once
#include "winrt/libloader.h"
#include "wizard/wizard_controller.h"
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace configwizard {

class CWizardMasterDialog;

class CWizardPage : public QWidget, public WizardPageState {
  public:
    // The template comes from `module` (null: the program's own resources).
    explicit CWizardPage(unsigned templateId, HMODULE module = nullptr);

    // Builds the controls from the template as a child of the master; false when there is none.
    bool CreateWindow(CWizardMasterDialog* owner);
    // Drops the controls; the page can be built again.
    void DestroyWindow();
    CWizardMasterDialog* Owner() const { return owner_; }

    // Draws this page's title, subtitle and step or bitmap into the master's header band.
    void PaintHeader(QPainter& painter) const;
    // The dialog's font at 16 pixels, bold, for pages that draw big text themselves.
    const QFont& TitleFont() const { return titleFont_; }

    QColor headerBackground = Qt::white;
    QColor headerText = Qt::black;
    // Header bitmap of the language library (0: none), drawn right-aligned in the step control.
    unsigned bitmapId = 0;

  protected:
    // The page's own set-up after its controls exist.
    virtual bool OnInitDialog();
    void mousePressEvent(class QMouseEvent* event) override;

  private:
    HMODULE module_;
    CWizardMasterDialog* owner_ = nullptr;
    QFont titleFont_;
    QPixmap bitmap_;
    bool bitmapLoaded_ = false;
};

} // namespace configwizard

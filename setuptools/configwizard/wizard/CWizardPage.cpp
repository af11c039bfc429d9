// Wizard pages: built from their template on first use, white for full pages, header drawn by the page.
#include "wizard/CWizardPage.h"
#include "ui/resource_windows.h"
#include "winrt/resources.h"
#include "wizard/CWizardMasterDialog.h"
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

namespace configwizard {

namespace {

// Builds a page's controls from its template as children of the master, and paints that page's
// share of the master's header. CreateWindow takes the master as parent, builds the controls and
// then runs OnInitDialog, which prepares the title font, the colours and the bitmap. PaintHeader
// relies on the owner and bitmap set there, so it draws nothing before the page is built or after
// DestroyWindow.
QString Q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

CWizardPage::CWizardPage(unsigned templateId, HMODULE module) : WizardPageState(templateId), module_(module) {
    hide();
}

bool CWizardPage::CreateWindow(CWizardMasterDialog* owner) {
    setParent(owner);
    hide();
    if (!talvexui::BuildDialog(module_, TemplateId(), this)) {
        return false;
    }
    // Set before OnInitDialog, so that a page's own set-up can already call Owner().
    owner_ = owner;
    return OnInitDialog();
}

void CWizardPage::DestroyWindow() {
    hide();
    // Only direct children are deleted, because each takes its own descendants with it. The list
    // is a copy, so the deletions do not disturb the loop.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        delete child;
    }
    owner_ = nullptr;
}

bool CWizardPage::OnInitDialog() {
    titleFont_ = font();
    titleFont_.setPixelSize(16);
    titleFont_.setWeight(QFont::Bold);
    // Full pages are white with black text; header pages keep the dialog's colours.
    if (Kind() == PageKind::Full) {
        QPalette white = palette();
        white.setColor(QPalette::Window, Qt::white);
        white.setColor(QPalette::WindowText, Qt::black);
        setPalette(white);
        setAutoFillBackground(true);
    }
    // bitmapId is read only here, so a page must set it before CreateWindow.
    if (bitmapId != 0) {
        bitmap_ = talvexui::LoadBitmap(module_, bitmapId);
        bitmapLoaded_ = !bitmap_.isNull();
    }
    return true;
}

void CWizardPage::mousePressEvent(QMouseEvent* event) {
    // A click on the page's background goes no further.
    event->accept();
}

void CWizardPage::PaintHeader(QPainter& painter) const {
    const CWizardMasterDialog* master = owner_;
    if (master == nullptr || Kind() != PageKind::Header) {
        return;
    }
    const bool variant = master->Variant() == WizardVariant::ExportImport;
    const bool hasStep = master->HasControl(kStepRect);
    // The export/import variant can do without the step control, which then only places the
    // bitmap; the other variant writes its step text there.
    if (!master->HasControl(kTitleRect) || !master->HasControl(kSubtitleRect) || (!variant && !hasStep)) {
        return;
    }
    painter.save();
    painter.setPen(headerText);
    QFont font = master->font();
    font.setWeight(QFont::ExtraBold);
    painter.setFont(font);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    if (!title.empty()) {
        painter.drawText(master->ControlRect(kTitleRect), flags, Q(title));
    }
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    if (!subtitle.empty()) {
        painter.drawText(master->ControlRect(kSubtitleRect), flags, Q(subtitle));
    }
    if (variant) {
        if (bitmapLoaded_ && hasStep) {
            const QRect r = master->ControlRect(kStepRect);
            // QRect::right() is left + width - 1, hence the + 1: a control at 400, 100 wide, puts
            // a 60 pixel bitmap at 440.
            const QPoint at(r.right() + 1 - bitmap_.width(), r.top() + (r.height() - bitmap_.height()) / 2);
            painter.drawPixmap(at, bitmap_);
        }
    } else if (!stepFormat.empty()) {
        painter.drawText(master->ControlRect(kStepRect), flags, Q(StepText()));
    }
    painter.restore();
}

} // namespace configwizard

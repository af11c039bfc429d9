// The page edits its state's copies; nothing reaches the control before Apply.
#include "LpPageWidget.h"
#include "LpPageDialogs.h"
#include "LpQtText.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QPainter>

#include "winrt/commdlg.h"

namespace {

// Shows the control's font face and link colour and runs the dialogs that change them, the link
// types and the implementor options. Each handler follows one pattern: it takes the current values
// from the shared LpPageState, runs a modal dialog on a copy, and calls a state setter only if the
// dialog was accepted. The label and the swatch do not watch the state, so the handler that
// changes a font or colour refreshes them itself. The state is held by reference and must outlive
// the widget.
QPushButton* Button(const char* text, const char* id, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(id);
    return button;
}

// The colour dialog's custom colours, kept for the life of the process.
COLORREF customColors[16] = {};

} // namespace

LpColorSwatch::LpColorSwatch(QWidget* parent) : QFrame(parent) {
    setObjectName("210");
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setMinimumSize(40, 20);
}

void LpColorSwatch::SetColor(const QColor& color) {
    color_ = color;
    update();
}

// The frame is painted first and the colour goes over its inside, so a contents area of 36 by 16
// pixels gets a fill of 34 by 14.
void LpColorSwatch::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(contentsRect().adjusted(1, 1, -1, -1), color_);
}

LpPageWidget::LpPageWidget(LpPageState& state, QWidget* parent) : QWidget(parent), state_(state) {
    face_ = new QLabel(this);
    face_->setObjectName("217");
    face_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    fontButton_ = Button("Font...", "205", this);
    auto* group = new QGroupBox("Link Properties", this);
    swatch_ = new LpColorSwatch(group);
    QPushButton* color = Button("...", "204", group);
    QPushButton* types = Button("Demarcators and Implementors...", "208", group);
    QPushButton* options = Button("Advanced Implementor Options...", "211", group);
    auto* groupLayout = new QGridLayout(group);
    groupLayout->addWidget(new QLabel("Link Color", group), 0, 0);
    groupLayout->addWidget(swatch_, 0, 1);
    groupLayout->addWidget(color, 0, 2);
    groupLayout->addWidget(types, 1, 0, 1, 3);
    groupLayout->addWidget(options, 2, 0, 1, 3);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Selected Font:", this), 0, 0);
    layout->addWidget(face_, 0, 1);
    layout->addWidget(fontButton_, 0, 2);
    layout->addWidget(group, 1, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    connect(color, &QPushButton::clicked, this, &LpPageWidget::ChooseColor);
    connect(fontButton_, &QPushButton::clicked, this, &LpPageWidget::ChooseFont);
    connect(types, &QPushButton::clicked, this, &LpPageWidget::EditLinkTypes);
    connect(options, &QPushButton::clicked, this, &LpPageWidget::EditOptions);
    // With no control there are no values to show: the label stays empty, and the missing font
    // message below is not raised for a page that has nothing to edit.
    if (!state_.HasControl())
        return;
    if (state_.HasFont()) {
        face_->setText(QString::fromUtf16(state_.Values().font.lfFaceName));
    } else {
        // A control without a font costs the page its font row alone; the other buttons stay
        // enabled and the colour is still shown.
        MessageBoxW(nullptr, u"Cannot determine control's font ! The font property will not be available",
                    u"FONT ERROR", MB_OK);
        fontButton_->setEnabled(false);
        face_->setEnabled(false);
    }
    swatch_->SetColor(LpQColor(state_.Values().color));
}

void LpPageWidget::ChooseColor() {
    if (!state_.CanChooseColor())
        return;
    CHOOSECOLORW choice{};
    choice.lStructSize = sizeof(choice);
    // CC_RGBINIT makes the dialog open on this colour instead of black.
    choice.rgbResult = state_.Values().color;
    choice.lpCustColors = customColors;
    choice.Flags = CC_RGBINIT | CC_FULLOPEN;
    // Zero means cancelled or failed; state and swatch are then left as they were.
    if (!ChooseColorW(&choice))
        return;
    state_.SetColor(choice.rgbResult);
    swatch_->SetColor(LpQColor(choice.rgbResult));
}

void LpPageWidget::ChooseFont() {
    // The dialog writes its choice into this local copy, so a cancelled dialog leaves the state's
    // font untouched.
    LOGFONTW font = state_.Values().font;
    CHOOSEFONTW choice{};
    choice.lStructSize = sizeof(choice);
    choice.lpLogFont = &font;
    // CF_LIMITSIZE is what makes the 8 to 72 point range below count, and CF_FORCEFONTEXIST
    // refuses a face name that is not installed.
    choice.Flags = CF_SCREENFONTS | CF_EFFECTS | CF_LIMITSIZE | CF_FORCEFONTEXIST;
    choice.nSizeMin = 8;
    choice.nSizeMax = 72;
    if (!ChooseFontW(&choice))
        return;
    state_.SetFont(font);
    face_->setText(QString::fromUtf16(font.lfFaceName));
}

void LpPageWidget::EditLinkTypes() {
    // The state keeps pairs and class ids in two lists; they are joined into rows for the table
    // and split again after OK. The parent is the active window, or none when no window is active.
    LpTokensDialog dialog(LpTokenRows(state_.Values().pairs, state_.Values().classIds),
                          QApplication::activeWindow());
    if (runDialog(dialog) != QDialog::Accepted)
        return;
    std::vector<LpPair> pairs;
    std::vector<LpText> ids;
    LpFromTokenRows(dialog.Rows(), &pairs, &ids);
    state_.SetLinkTypes(std::move(pairs), std::move(ids));
}

void LpPageWidget::EditOptions() {
    const LpPageValues& v = state_.Values();
    LpOptionsDialog dialog(v.createOnStartup, v.valueOk, v.valueCancel, QApplication::activeWindow());
    if (runDialog(dialog) == QDialog::Accepted)
        state_.SetOptions(dialog.createOnStartup, dialog.okValue, dialog.cancelValue);
}

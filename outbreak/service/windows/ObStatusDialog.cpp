/*
 * Shows what a rule's trigger reports and turns the operator's choice into a change of the rule's
 * events. Create loads the dialog and fills it through Refresh; a press on Apply combines the
 * chosen radio button with the rule's state, sends the resulting change and refreshes again. The
 * rule is reached only through the functions in ObStatusSource, of which triggerText, state and
 * apply may each be empty.
 */
#include "outbreak/service/windows/ObStatusDialog.h"
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include "ui/resource_windows.h"

namespace {

QString Q(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QRadioButton* Radio(QWidget* dialog, int id) {
    return talvexui::Control<QRadioButton>(dialog, id);
}

// Controls are found by their id, written in decimal as the object name; one that is missing is
// skipped.
void Enable(QWidget* dialog, int id, bool on) {
    if (QWidget* w = dialog->findChild<QWidget*>(QString::number(id)))
        w->setEnabled(on);
}

} // namespace

std::unique_ptr<ObStatusDialog> ObStatusDialog::Create(HMODULE language, ObStatusSource source,
                                                       QWidget* owner) {
    std::unique_ptr<QDialog> dialog = talvexui::LoadDialog(language, 102, owner);
    // Refresh and Choice use these three radio buttons without a null check, so a dialog lacking
    // one is turned down here. The other controls are optional.
    if (!dialog || !Radio(dialog.get(), 1002) || !Radio(dialog.get(), 1003) || !Radio(dialog.get(), 1004))
        return nullptr;
    std::unique_ptr<ObStatusDialog> status(new ObStatusDialog(std::move(dialog), std::move(source)));
    // The trigger has thus been asked before Create returns; ObTrayWindow::OpenStatus reads the
    // outcome right afterwards.
    status->Refresh();
    return status;
}

ObStatusDialog::ObStatusDialog(std::unique_ptr<QDialog> dialog, ObStatusSource source)
    : m_dialog(std::move(dialog)), m_source(std::move(source)) {
    m_dialog->setModal(false);
    if (auto* refresh = talvexui::Control<QPushButton>(m_dialog.get(), 19))
        QObject::connect(refresh, &QPushButton::clicked, m_dialog.get(), [this] { Refresh(); });
    if (auto* apply = talvexui::Control<QPushButton>(m_dialog.get(), 1012))
        QObject::connect(apply, &QPushButton::clicked, m_dialog.get(), [this] { Apply(); });
}

void ObStatusDialog::Refresh() {
    QWidget* d = m_dialog.get();
    if (auto* name = talvexui::Control<QLabel>(d, 1007))
        name->setText(Q(m_source.displayName));
    if (auto* text = talvexui::Control<QLabel>(d, 1001)) {
        // Asked before the state below: the source ObTrayWindow builds stores the state while it
        // produces this text.
        text->setText(m_source.triggerText ? Q(m_source.triggerText()) : QString());
        text->setWordWrap(true);
    }
    bool fired = false, automatic = false;
    if (m_source.state)
        m_source.state(&fired, &automatic);
    // Back to "nothing" on each refresh, so pressing Apply twice does not send the same choice
    // twice.
    Radio(d, 1002)->setChecked(true);
    ObStatusView view = StatusViewOf(fired, automatic);
    Enable(d, 1002, view.nothingEnabled);
    Enable(d, 1003, view.takeBackEnabled);
    Enable(d, 1004, view.escalateEnabled);
    Enable(d, 1005, view.applyEnabled);
}

ObStatusChoice ObStatusDialog::Choice() const {
    if (Radio(m_dialog.get(), 1004)->isChecked())
        return ObStatusChoice::EscalateNow;
    if (Radio(m_dialog.get(), 1003)->isChecked())
        return ObStatusChoice::TakeBack;
    return ObStatusChoice::Nothing;
}

void ObStatusDialog::Apply() {
    bool fired = false, automatic = false;
    if (m_source.state)
        m_source.state(&fired, &automatic);
    // The choice is weighed against the state the source gives now. An escalation picked while the
    // rule had fired comes to an empty change once it no longer has, and an empty change is not
    // sent.
    ObEventChange change = StatusApply(Choice(), fired, automatic);
    if (m_source.apply && !(change == ObEventChange{}))
        m_source.apply(change);
    Refresh();
}

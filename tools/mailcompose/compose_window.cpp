/*
 * Fills a dialog from a compose form and gives the edited text back to that form when the user
 * sends. The constructor builds the widgets, wires the two buttons and registers a chooser with
 * the session, which asks the user when a typed name is ambiguous. A successful send closes the
 * dialog as accepted and a discard closes it as rejected, while a failed send leaves it open with
 * the reason in problem_.
 */
#include "tools/mailcompose/compose_window.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mailcompose {

namespace {

// Kilobytes are rounded up: 1024 gives 2047 / 1024 = 1 KB, 1025 gives 2048 / 1024 = 2 KB. Up to
// 1023 the exact count is shown.
QString SizeText(size_t size) {
    if (size < 1024)
        return QString("%1 bytes").arg(size);
    return QString("%1 KB").arg((size + 1023) / 1024);
}

} // namespace

// The form is moved in and belongs to the window, but the session is held by reference and must
// outlive it.
ComposeWindow::ComposeWindow(ComposeForm form, winmapi::Session& session, QWidget* parent)
    : QDialog(parent), form_(std::move(form)), session_(session) {
    setObjectName("mailcompose");
    setWindowTitle(QString::fromStdString(form_.Subject().empty() ? "New Message" : form_.Subject()));
    auto* fields = new QFormLayout;
    to_ = new QLineEdit(QString::fromStdString(form_.ToText()));
    to_->setObjectName("to");
    subject_ = new QLineEdit(QString::fromStdString(form_.Subject()));
    subject_->setObjectName("subject");
    // Shows a long subject from its beginning; the field would otherwise scroll to its end.
    subject_->setCursorPosition(0);
    fields->addRow("&To:", to_);
    fields->addRow("&Subject:", subject_);
    body_ = new QPlainTextEdit(QString::fromStdString(form_.Body()));
    body_->setObjectName("body");
    attachments_ = new QListWidget;
    attachments_->setObjectName("attachments");
    attachments_->setMaximumHeight(80);
    for (const AttachmentLine& line : form_.Attachments())
        attachments_->addItem(QString::fromStdString(line.name) + "  (" + SizeText(line.size) + ")");
    auto* buttons = new QDialogButtonBox;
    QPushButton* send = buttons->addButton("S&end", QDialogButtonBox::AcceptRole);
    send->setObjectName("send");
    QPushButton* discard = buttons->addButton("&Discard", QDialogButtonBox::RejectRole);
    discard->setObjectName("discard");
    // The buttons call the window's own methods, not accept and reject, so a click on Send closes
    // the dialog only if the send succeeds.
    connect(send, &QPushButton::clicked, this, &ComposeWindow::Send);
    connect(discard, &QPushButton::clicked, this, &ComposeWindow::Discard);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(body_, 1);
    layout->addWidget(new QLabel("Attachments:"));
    layout->addWidget(attachments_);
    layout->addWidget(buttons);
    resize(640, 420);
    // The chooser stays with the session and holds this window's pointer, so it must not be called
    // once the window is gone. It answers with an index into names, or -1 when the user cancels.
    session_.SetNameChooser([this](const std::string& typed, const std::vector<std::string>& names) {
        QStringList items;
        for (const std::string& name : names)
            items << QString::fromStdString(name);
        bool ok = false;
        // The false makes the list read-only, so the text chosen is one of the items and is found
        // again by indexOf.
        QString chosen = QInputDialog::getItem(
            this, "Check Names",
            QString("More than one name matches \"%1\":").arg(QString::fromStdString(typed)), items, 0, false,
            &ok);
        return ok ? static_cast<int>(items.indexOf(chosen)) : -1;
    });
}

void ComposeWindow::Send() {
    std::string problem;
    HRESULT hr = form_.Send(session_, to_->text().toStdString(), subject_->text().toStdString(),
                            body_->toPlainText().toStdString(), &problem);
    if (SUCCEEDED(hr)) {
        problem_.clear();
        accept();
        return;
    }
    // The dialog stays open with the text as typed, so the user can correct it and send again.
    problem_ = QString::fromStdString(problem);
    QMessageBox::warning(this, windowTitle(), problem_);
}

void ComposeWindow::Discard() {
    // The dialog closes whether or not the file could be removed; main looks at whether the file
    // still exists to choose its exit code.
    form_.Discard();
    reject();
}

} // namespace mailcompose

/*
 * Shows a firing rule's prompts as modal dialogs and brings the operator's answer back to the
 * asking thread. ObGuiDesk moves each request to the GUI thread with OnGuiThread; there the dialog
 * is loaded, filled by NamedListDialog and run with exec while the caller waits. CloseAll sets
 * m_closed before it rejects the visible dialogs, so a request that is still queued finds the flag
 * and shows nothing.
 */
#include "outbreak/service/windows/ObPromptDialogs.h"
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include "ui/resource_windows.h"
#include "winrt/winuser.h"

namespace {

constexpr int kNothingLeft = 999;

// The length is passed along, so the text needs no terminator.
QString Q(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Null only when the dialog itself cannot be loaded; a missing label or list is skipped. Rows are
// added in order, so list row i is rows[i], which the confirmation relies on when it reports
// selected rows.
std::unique_ptr<QDialog> NamedListDialog(HMODULE language, unsigned id, const std::u16string& ruleName,
                                         const std::vector<std::u16string>& rows) {
    std::unique_ptr<QDialog> dialog = talvexui::LoadDialog(language, id);
    if (!dialog)
        return nullptr;
    if (auto* name = talvexui::Control<QLabel>(dialog.get(), 1002))
        name->setText(Q(ruleName));
    if (auto* list = talvexui::Control<QListWidget>(dialog.get(), 1001))
        for (const std::u16string& row : rows)
            list->addItem(Q(row));
    return dialog;
}

// Runs `work` on the GUI thread and waits for it; on the GUI thread itself it runs at once.
void OnGuiThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the thread's own event loop would wait for itself forever. Without
    // an application there is no loop to post to, so the work runs on the caller's thread.
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    // Returns only after the work has run, which is what lets the callers capture their locals and
    // arguments by reference.
    QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

} // namespace

// The OK handler keeps a reference to the prompt and the pointer to the result, so both must
// outlive the returned dialog.
std::unique_ptr<QDialog> MakeConfirmDialog(HMODULE language, const ObConfirmPrompt& prompt,
                                           std::vector<size_t>* chosen) {
    std::unique_ptr<QDialog> dialog = NamedListDialog(language, 953, prompt.RuleName(), prompt.Rows());
    if (!dialog)
        return nullptr;
    auto* list = talvexui::Control<QListWidget>(dialog.get(), 1001);
    auto* ok = talvexui::Control<QPushButton>(dialog.get(), 1);
    if (list == nullptr || ok == nullptr)
        return nullptr;
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    // Removes every handler the button already has, so that a press cannot close the dialog before
    // the selection is judged. It has to come before the connect below, or it would remove that
    // one too.
    QObject::disconnect(ok, &QPushButton::clicked, nullptr, nullptr);
    QDialog* window = dialog.get();
    QObject::connect(ok, &QPushButton::clicked, window, [window, list, &prompt, chosen, language] {
        std::vector<size_t> rows;
        // Collects list rows, not action numbers; Accept translates them. With actions 1 and 2
        // left to confirm, selecting row 1 yields action 2.
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->isSelected())
                rows.push_back(static_cast<size_t>(row));
        if (prompt.Accept(rows, chosen)) {
            window->accept();
            return;
        }
        // Reached when Accept refused the selection. The dialog is not closed, so the operator can
        // choose again after the warning.
        std::u16string text = talvexui::LoadText(language, 952).toStdU16String();
        std::u16string caption = talvexui::LoadText(language, 956).toStdU16String();
        MessageBoxW(nullptr, reinterpret_cast<const WCHAR*>(text.c_str()),
                    reinterpret_cast<const WCHAR*>(caption.c_str()), MB_OK | MB_ICONWARNING);
    });
    return dialog;
}

std::unique_ptr<QDialog> MakeActionsDialog(HMODULE language, const std::u16string& ruleName,
                                           const std::vector<std::u16string>& actionNames) {
    return NamedListDialog(language, 954, ruleName, actionNames);
}

ObConfirm RunConfirmDialog(HMODULE language, const ObConfirmPrompt& prompt, std::vector<size_t>* chosen) {
    if (prompt.NothingLeft())
        return ObConfirm::NothingLeft;
    std::unique_ptr<QDialog> dialog = MakeConfirmDialog(language, prompt, chosen);
    // A dialog that cannot be built counts as Cancel, so no action passes as confirmed without
    // having been asked.
    if (!dialog)
        return ObConfirm::Cancel;
    int result = dialog->exec();
    return result == QDialog::Accepted ? ObConfirm::Ok
           : result == kNothingLeft    ? ObConfirm::NothingLeft
                                       : ObConfirm::Cancel;
}

ObConfirm ObGuiDesk::Confirm(const ObConfirmPrompt& prompt, std::vector<size_t>* chosen) {
    ObConfirm answer = ObConfirm::Cancel;
    OnGuiThread([&] {
        // Checked on the GUI thread when the request runs, not when it is posted: a prompt queued
        // before CloseAll but run after it is not shown and keeps the preset Cancel.
        if (!m_closed)
            answer = RunConfirmDialog(m_language, prompt, chosen);
    });
    return answer;
}

void ObGuiDesk::ShowActions(const std::u16string& ruleName, const std::vector<std::u16string>& actionNames) {
    OnGuiThread([&] {
        if (m_closed)
            return;
        if (std::unique_ptr<QDialog> dialog = MakeActionsDialog(m_language, ruleName, actionNames))
            dialog->exec();
    });
}

void ObGuiDesk::CloseAll() {
    m_closed = true;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    // Covers every visible top-level dialog of the application, not just this desk's prompts.
    // Rejecting ends a running exec, whose waiting caller then gets Cancel.
    QMetaObject::invokeMethod(app, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                dialog->reject();
    });
}

/*
 * Plays one scripted command on whatever modal dialog is shown. If that is the wizard, the active
 * page's edits are filled from the environment first, and a picture is saved before a click that
 * moves between pages. The button is then clicked by its object name, and when the click leads to
 * the update page the call blocks, pumping events, until the update is over. Other dialogs, such
 * as message boxes, just get the click. Results go to standard output for the script to read.
 */
#include "CWScriptedRun.h"
#include "CCWMasterDialog.h"
#include "ui/session.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace configwizard {

namespace {

QString Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? QString::fromUtf8(value) : QString();
}

void FillFields(QWidget* page) {
    for (const QString& part : Env("CFGWIZ_FIELDS").split(';', Qt::SkipEmptyParts)) {
        // The first equals sign splits the entry, so a value may contain more of them. Entries
        // without a name in front are skipped, and a field the page lacks is ignored.
        const qsizetype at = part.indexOf('=');
        if (at <= 0) {
            continue;
        }
        if (auto* edit = page->findChild<QLineEdit*>(part.left(at).trimmed())) {
            edit->setText(part.mid(at + 1));
        }
    }
}

void SavePage(CCWMasterDialog& wizard) {
    static int shots = 0;
    const QString dir = Env("CFGWIZ_SNAPSHOT_DIR");
    CWizardPage* page = wizard.GetActivePage();
    if (dir.isEmpty() || page == nullptr) {
        return;
    }
    // Pending events are handled first so that the picture shows the values just filled in.
    QCoreApplication::processEvents();
    // The counter runs on through the whole process: the third picture, taken of template 141, is
    // named cfgwizard-03-141.
    const QString name = QString("cfgwizard-%1-%2").arg(++shots, 2, 10, QChar('0')).arg(page->TemplateId());
    std::printf("page %u: %s\n", page->TemplateId(), qPrintable(talvexui::SaveSnapshot(&wizard, dir, name)));
}

// The update thread posts its end through the event loop; the limit only keeps a broken run from
// hanging the script.
void WaitForApply(CCWMasterDialog& wizard) {
    QDeadlineTimer limit(120000);
    // A successful update ends the wait by moving the wizard to another page, a failed one by
    // being finished and failed on this page. Finishing alone is not enough, because the page
    // change may still be queued.
    while (wizard.GetActivePage() == &wizard.apply &&
           (wizard.apply.Running() || !(wizard.apply.Finished() && wizard.apply.Failed())) &&
           !limit.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    if (wizard.apply.Failed()) {
        // Only Cancel is left: the script ends the wizard rather than wait on it.
        std::printf("apply failed: %s\n", qPrintable(wizard.apply.OperationText()));
        wizard.OnCancel();
    }
}

} // namespace

void RunScriptedCommand(int id) {
    QWidget* shown = QApplication::activeModalWidget();
    auto* wizard = dynamic_cast<CCWMasterDialog*>(shown);
    // Only these three buttons leave a page, so other commands fill the fields but save no
    // picture.
    const bool moves = id == kBackButton || id == kNextButton || id == kFinishButton;
    if (wizard != nullptr && wizard->GetActivePage() != nullptr) {
        FillFields(wizard->GetActivePage());
        if (moves) {
            SavePage(*wizard);
        }
    }
    auto* control = shown ? shown->findChild<QAbstractButton*>(QString::number(id)) : nullptr;
    if (control == nullptr || !control->isEnabled()) {
        std::printf("no control %d\n", id);
    } else {
        control->click();
        // The active page is read again because the click may have changed it.
        if (wizard != nullptr && wizard->GetActivePage() == &wizard->apply) {
            SavePage(*wizard);
            WaitForApply(*wizard);
        }
    }
    std::fflush(stdout);
}

} // namespace configwizard

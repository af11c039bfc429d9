/*
 * Plays one command of a scripted session against the open wizard. A command that moves between
 * pages first lets a running export or import end, then fills the current page's edits and saves
 * its picture, because the click that follows may replace the page. Any other id goes straight to
 * its click. The field list is read from the environment again at each move, so one list serves
 * the whole session and ids not found on the current page are passed over. Waiting pumps the event
 * loop from inside the command, so the wizard's own handlers can run and change the page before
 * the command goes on.
 */
#include "ScriptedRun.h"
#include "CEIMasterDialog.h"
#include "ui/session.h"
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace eiwizard {

// Only the first "=" splits a part, so "1003=a=b" gives 1003 the text "a=b", while a ";" always
// ends the text. Parts whose id is not a number are dropped, and a repeated id keeps its last
// text.
QMap<int, QString> ParseScriptedFields(const QString& text) {
    QMap<int, QString> fields;
    for (const QString& part : text.split(';', Qt::SkipEmptyParts)) {
        const qsizetype at = part.indexOf('=');
        bool ok = false;
        const int id = at > 0 ? part.left(at).trimmed().toInt(&ok) : 0;
        if (ok) {
            fields.insert(id, part.mid(at + 1));
        }
    }
    return fields;
}

namespace {

QString Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? QString::fromUtf8(value) : QString();
}

const char* PageName(CEIMasterDialog& wizard, const QWidget* page) {
    const std::pair<const QWidget*, const char*> names[] = {
        {&wizard.choose, "choose"}, {&wizard.exportPage, "export"}, {&wizard.importPage, "import"},
        {&wizard.log, "log"},       {&wizard.ready, "ready"},       {&wizard.run, "run"},
        {&wizard.finish, "finish"}};
    for (const auto& [widget, name] : names) {
        if (widget == page) {
            return name;
        }
    }
    return "page";
}

// The run page's worker posts its end through the event loop, so events go on while it works.
// The limit only keeps a broken run from hanging the script.
void WaitForRun(CEIMasterDialog& wizard) {
    auto* next = wizard.findChild<QAbstractButton*>(QString::number(configwizard::kNextButton));
    QDeadlineTimer limit(120000);
    // Next being hidden counts as still working too, which covers the time between the worker's
    // end and the handling of its posted event. Without a Next button only Running() decides.
    while (wizard.GetActivePage() == &wizard.run && (wizard.run.Running() || (next && !next->isVisible())) &&
           !limit.hasExpired()) {
        // The short sleep keeps the loop from using a whole processor while it waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

void SavePage(CEIMasterDialog& wizard) {
    static int shots = 0;
    const QString dir = Env("VHXEIWIZ_SNAPSHOT_DIR");
    QWidget* page = wizard.GetActivePage();
    if (dir.isEmpty() || page == nullptr) {
        return;
    }
    QCoreApplication::processEvents();
    // The counter rises only when a picture is taken, so the numbers have no gaps from skipped
    // calls; the first is eiwizard-1.
    const QString name = QString("eiwizard-%1-%2").arg(++shots).arg(PageName(wizard, page));
    const QString path = talvexui::SaveSnapshot(&wizard, dir, name);
    std::printf("page %s: %s\n", PageName(wizard, page), qPrintable(path));
}

} // namespace

void RunScriptedCommand(CEIMasterDialog& wizard, int id) {
    const bool moves = id == configwizard::kBackButton || id == configwizard::kNextButton ||
                       id == configwizard::kFinishButton;
    if (moves) {
        WaitForRun(wizard);
        // The page is fetched after the wait, since the run page may have given way to the next
        // one meanwhile.
        QWidget* page = wizard.GetActivePage();
        if (page != nullptr) {
            const QMap<int, QString> fields = ParseScriptedFields(Env("VHXEIWIZ_FIELDS"));
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                if (auto* edit = page->findChild<QLineEdit*>(QString::number(it.key()))) {
                    edit->setText(it.value());
                }
            }
            SavePage(wizard);
        }
    }
    auto* control = wizard.findChild<QAbstractButton*>(QString::number(id));
    if (control == nullptr) {
        std::printf("no control %d\n", id);
    } else if (control->isEnabled()) {
        control->click();
        // The run page moves on by itself once the run ends: its picture is taken as it starts.
        if (wizard.GetActivePage() == &wizard.run) {
            SavePage(wizard);
        }
    }
    std::fflush(stdout);
}

} // namespace eiwizard

// Message boxes, snapshots and scripted commands of desktop programs.
#include "ui/session.h"
#include "ui/common_dialogs.h"
#include "winrt/winuser.h"
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace talvexui {

namespace {

MessageBoxScript boxScript;

int AskOnGuiThread(const QString& text, const QString& caption, unsigned type) {
    if (boxScript) {
        return boxScript(text, caption, type);
    }
    // Unattended runs (the demo, tests of whole programs) answer from the environment and say what
    // was asked on standard output.
    if (const char* answer = std::getenv("TALVEX_UI_MESSAGEBOX"); answer != nullptr && *answer != '\0') {
        std::printf("messagebox: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
        const QString a = QString::fromUtf8(answer).toLower();
        if ((type & 0xF) == MB_YESNO) {
            return a == "yes" ? IDYES : IDNO;
        }
        return (type & 0xF) == MB_OKCANCEL && a == "cancel" ? IDCANCEL : IDOK;
    }
    QMessageBox box;
    box.setText(text);
    box.setWindowTitle(caption);
    switch (type & 0xF0) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (type & 0xF) {
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return IDOK;
    }
}

int Handler(HWND, const char* text, const char* caption, UINT type) {
    const QString t = QString::fromUtf8(text), c = QString::fromUtf8(caption);
    if (QThread::currentThread() == qApp->thread()) {
        return AskOnGuiThread(t, c, type);
    }
    int answer = IDOK;
    QMetaObject::invokeMethod(
        qApp, [&] { answer = AskOnGuiThread(t, c, type); }, Qt::BlockingQueuedConnection);
    return answer;
}

// One scripted step on a window of a name: a click on a button, or the selection of a list's row.
struct ClickStep {
    QString window;
    QString control;
    int row = -1;
};

// TALVEX_UI_CLICKS: "953:1001=0;953:1" selects row 0 of list 1001 and clicks button 1 of every
// window named 953 as it is shown.
QList<ClickStep> ClickSteps() {
    QList<ClickStep> steps;
    const char* text = std::getenv("TALVEX_UI_CLICKS");
    if (text == nullptr)
        return steps;
    for (const QString& part : QString::fromUtf8(text).split(';', Qt::SkipEmptyParts)) {
        const QStringList sides = part.trimmed().split(':');
        if (sides.size() != 2)
            continue;
        ClickStep step{sides[0], sides[1].section('=', 0, 0), -1};
        if (sides[1].contains('='))
            step.row = sides[1].section('=', 1).toInt();
        steps.append(step);
    }
    return steps;
}

// The selections, or else the clicks, so that a snapshot between them shows what is chosen.
void RunSteps(QWidget* window, const QString& name, const QList<ClickStep>& steps, bool selections) {
    for (const ClickStep& step : steps) {
        if (step.window != name || (step.row >= 0) != selections)
            continue;
        QWidget* control = window->findChild<QWidget*>(step.control);
        if (auto* view = qobject_cast<QAbstractItemView*>(control); view && step.row >= 0) {
            view->selectionModel()->select(view->model()->index(step.row, 0), QItemSelectionModel::Select);
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            button->click();
        }
    }
}

// Grabs each top-level window once, after its first paint, then runs the scripted steps on it; in
// scripted runs a dialog is closed again once grabbed, so that the next command can run.
class Snapshots : public QObject {
  public:
    Snapshots(QString dir, bool closeDialogs, QList<ClickStep> steps)
        : dir_(std::move(dir)), closeDialogs_(closeDialogs), steps_(std::move(steps)) {}

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) {
            QWidget* w = static_cast<QWidget*>(object);
            if (w->isWindow() && !taken_.contains(w)) {
                taken_.insert(w);
                // A later window may be made at the same address.
                connect(w, &QObject::destroyed, this, [this, w] { taken_.remove(w); });
                QPointer<QWidget> window(w);
                QTimer::singleShot(0, this, [this, window] {
                    if (!window) {
                        return;
                    }
                    QString name =
                        window->objectName().isEmpty() ? window->windowTitle() : window->objectName();
                    const QString scriptName = name;
                    RunSteps(window, scriptName, steps_, true);
                    name.replace(QRegularExpression("[^A-Za-z0-9_-]"), "_");
                    if (!dir_.isEmpty()) {
                        SaveSnapshot(window, dir_, name.isEmpty() ? "window" : name);
                    }
                    RunSteps(window, scriptName, steps_, false);
                    if (closeDialogs_ && window) {
                        auto* dialog = qobject_cast<QDialog*>(window.data());
                        if (dialog != nullptr && !dialog->property(kScriptedSteps).toBool()) {
                            dialog->reject();
                        }
                    }
                });
            }
        }
        return false;
    }

  private:
    QString dir_;
    bool closeDialogs_;
    QList<ClickStep> steps_;
    QSet<QWidget*> taken_;
};

class CommandChain : public QObject {
  public:
    CommandChain(QList<int> ids, CommandHandler onCommand)
        : QObject(qApp), ids_(std::move(ids)), onCommand_(std::move(onCommand)) {}
    void Next() {
        if (ids_.isEmpty()) {
            QApplication::quit();
            return;
        }
        onCommand_(ids_.takeFirst());
        QTimer::singleShot(0, this, &CommandChain::Next);
    }

  private:
    QList<int> ids_;
    CommandHandler onCommand_;
};

} // namespace

void InstallMessageBoxes() {
    WinRtSetMessageBoxHandler(Handler);
    InstallCommonDialogs();
}

void SetMessageBoxScript(MessageBoxScript script) {
    boxScript = std::move(script);
}

QString SaveSnapshot(QWidget* widget, const QString& dir, const QString& name) {
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + ".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

namespace {

void InstallWatch(bool scripted) {
    const QString dir = SnapshotDirectory();
    QList<ClickStep> steps = ClickSteps();
    if (!dir.isEmpty() || !steps.isEmpty()) {
        qApp->installEventFilter(new Snapshots(dir, scripted, steps));
    }
}

} // namespace

void WatchWindows() {
    InstallWatch(false);
}

void StartSession(const CommandHandler& onCommand) {
    const char* commands = std::getenv("TALVEX_UI_COMMANDS");
    const bool scripted = commands != nullptr && *commands != '\0';
    InstallWatch(scripted);
    if (!scripted) {
        return;
    }
    const QList<int> ids = ScriptedCommands();
    // One command after the other: a command that opens a dialog returns once the snapshot closed
    // it, and only then does the next one run; the last one ends the program.
    auto* chain = new CommandChain(ids, onCommand);
    QTimer::singleShot(200, chain, &CommandChain::Next);
}

QString SnapshotDirectory() {
    const char* dir = std::getenv("TALVEX_UI_SNAPSHOT_DIR");
    return dir != nullptr ? QString::fromUtf8(dir) : QString();
}

QList<int> ScriptedCommands() {
    QList<int> ids;
    const char* commands = std::getenv("TALVEX_UI_COMMANDS");
    for (const QString& part :
         QString::fromUtf8(commands != nullptr ? commands : "").split(',', Qt::SkipEmptyParts)) {
        ids.append(part.trimmed().toInt());
    }
    return ids;
}

bool HasScriptedCommands() {
    const char* commands = std::getenv("TALVEX_UI_COMMANDS");
    return commands != nullptr && *commands != '\0';
}

} // namespace talvexui

/*
 * Asks the user for a file to open, a file to save or a folder through Qt's dialogs, unless an
 * answer is prepared. Each question goes first to a script set in the process, then to the
 * environment variable TALVEX_UI_FILEDIALOG, and only then to a real dialog. The script is shared
 * by all callers and stays in force until another one is set.
 */
#include "ui/file_dialogs.h"

#include <QFileDialog>
#include <cstdio>
#include <cstdlib>

namespace talvexui {
namespace {

// A static within the function is made on first use, so a script can be set even while other
// static objects are being initialized.
FileDialogScript& Script() {
    static FileDialogScript script;
    return script;
}

const char* KindWord(FileDialogKind kind) {
    switch (kind) {
    case FileDialogKind::Open:
        return "open";
    case FileDialogKind::Save:
        return "save";
    default:
        return "folder";
    }
}

// The script's or the environment's answer, when either gives one.
bool Scripted(const FileDialogRequest& request, FileDialogAnswer* answer) {
    if (Script()) {
        *answer = Script()(request);
        return true;
    }
    if (const char* path = std::getenv("TALVEX_UI_FILEDIALOG"); path != nullptr) {
        std::printf("filedialog: %s %s\n", KindWord(request.kind), request.proposed.toUtf8().constData());
        // Flushed at once, so that a program reading the output through a pipe sees the request
        // without delay.
        std::fflush(stdout);
        *answer = {QString::fromUtf8(path), 0};
        return true;
    }
    return false;
}

} // namespace

void SetFileDialogScript(FileDialogScript script) {
    Script() = std::move(script);
}

FileDialogAnswer AskOpenFile(QWidget* parent, const QString& directory, const QStringList& filters) {
    FileDialogAnswer answer;
    if (Scripted({FileDialogKind::Open, directory, filters}, &answer))
        return answer;
    QString chosen;
    answer.path = QFileDialog::getOpenFileName(parent, QString(), directory, filters.join(";;"), &chosen);
    // indexOf gives -1 for a filter that is not in the list, for instance an empty one; this
    // becomes 0, the first filter.
    answer.filter = std::max<int>(0, static_cast<int>(filters.indexOf(chosen)));
    return answer;
}

FileDialogAnswer AskSaveFile(QWidget* parent, const QString& proposed, const QStringList& filters) {
    FileDialogAnswer answer;
    if (Scripted({FileDialogKind::Save, proposed, filters}, &answer))
        return answer;
    QString chosen;
    answer.path = QFileDialog::getSaveFileName(parent, QString(), proposed, filters.join(";;"), &chosen);
    answer.filter = std::max<int>(0, static_cast<int>(filters.indexOf(chosen)));
    return answer;
}

QString AskFolder(QWidget* parent, const QString& directory) {
    FileDialogAnswer answer;
    if (Scripted({FileDialogKind::Folder, directory, {}}, &answer))
        return answer.path;
    // Cancel gives an empty string.
    return QFileDialog::getExistingDirectory(parent, QString(), directory);
}

} // namespace talvexui

// The file and folder dialogs of the desktop programs.  Tests answer them with a script; a program
// run by a script answers each with the path in TALVEX_UI_FILEDIALOG (empty: cancelled) and prints
// "filedialog: <open|save|folder> <proposed>".
#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace talvexui {

enum class FileDialogKind { Open, Save, Folder };

struct FileDialogRequest {
    FileDialogKind kind;
    QString proposed;    // a directory, or the file name to propose
    QStringList filters; // "Text (*.txt)", ...
};

// path empty: cancelled; filter: the index of the chosen filter.
struct FileDialogAnswer {
    QString path;
    int filter = 0;
};

using FileDialogScript = std::function<FileDialogAnswer(const FileDialogRequest&)>;
// Null: the dialogs ask the user.
void SetFileDialogScript(FileDialogScript script);

// An existing file to open.
FileDialogAnswer AskOpenFile(QWidget* parent, const QString& directory, const QStringList& filters);
// A file to write; an existing one is confirmed by the dialog.
FileDialogAnswer AskSaveFile(QWidget* parent, const QString& proposed, const QStringList& filters);
// A directory; empty when cancelled.
QString AskFolder(QWidget* parent, const QString& directory);

} // namespace talvexui

// What every desktop program sets up once its application object exists: message boxes asked on the
// GUI thread (tests script the answers), a snapshot of each top-level window once it is painted
// (TALVEX_UI_SNAPSHOT_DIR), and command ids posted after start (TALVEX_UI_COMMANDS, "32777,59411"),
// after which the program quits.  TALVEX_UI_MESSAGEBOX (yes, no, ok, cancel) answers every message
// box without showing it and prints its text as "messagebox: <text>".
#pragma once
#include "ui/resource_windows.h"
#include <QApplication>
#include <QString>
#include <functional>

namespace talvexui {

// MessageBoxW/A of this process become QMessageBoxes; ChooseColorW, ChooseFontW and MessageBeep
// go to Qt too (common_dialogs.h).
void InstallMessageBoxes();
// Tests answer the boxes: the answer (IDYES, IDOK, ...) for a text and type; null asks the user.
using MessageBoxScript = std::function<int(const QString& text, const QString& caption, unsigned type)>;
void SetMessageBoxScript(MessageBoxScript script);

// Snapshots, and the steps of TALVEX_UI_CLICKS ("953:1001=0;953:1": row 0 of list 1001 selected,
// then button 1 clicked, on every window named 953 once it is painted), for a program that runs
// on after its windows close.
void WatchWindows();
// Reads the variables; commands go to onCommand one after the other on the event loop.
void StartSession(const CommandHandler& onCommand);
// The command ids of TALVEX_UI_COMMANDS, for a program that runs them at a moment of its own.
QList<int> ScriptedCommands();
// True when TALVEX_UI_COMMANDS gives commands: the session quits after them.
bool HasScriptedCommands();
// Where the session saves its snapshots (TALVEX_UI_SNAPSHOT_DIR); empty when it takes none.
QString SnapshotDirectory();

// A dialog with this property set to true stays open after its snapshot in a scripted run: the
// script's next commands step through it.
constexpr const char* kScriptedSteps = "talvexui.scriptedSteps";

// Saves the widget's picture as dir/name.png; the path, or empty when it could not be written.
QString SaveSnapshot(QWidget* widget, const QString& dir, const QString& name);

} // namespace talvexui

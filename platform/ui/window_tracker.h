// Qt windows in the root's window registry: a tracked top-level widget is registered with its
// class, title, visibility and owner while it exists, and comes to the front when another process
// asks for it (a scripted session prints "to the front: <id>").
#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

namespace talvexui {

// Registers the top-level widget under `className`; its owner is the window of its parent widget
// when that one is tracked too.
void TrackWindow(QWidget* window, const QString& className);
// The registry id of a tracked widget; empty when it is not tracked.
std::string TrackedWindowId(const QWidget* window);

// The answer of a tracked window to a private message that another process (or this one) sends it.
using WindowProcedure = std::function<long(unsigned message, unsigned long long wParam, long lParam)>;
// Gives the tracked window its procedure; an empty one answers every message with 0.
void SetWindowProcedure(QWidget* window, WindowProcedure procedure);
// The answer of this process's tracked window `id`; 0 when it has no procedure.
long CallWindowProcedure(const std::string& id, unsigned message, unsigned long long wParam, long lParam);

// For a second instance: when another process has a window of this class and title, asks its
// deepest visible owned window to come to the front; true when a window was asked.
bool BringExistingToFront(const QString& className, const QString& title);

} // namespace talvexui

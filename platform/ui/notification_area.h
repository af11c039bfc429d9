// The desktop's notification area as this platform has it: a small strip window of the process that
// shows each icon added to it as a button with its tip; a button press reaches the icon's owner.
// Tests read what it shows and restart it as a desktop shell restarts.  GUI thread only.
#pragma once
#include <QIcon>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace talvexui {

class NotificationArea {
  public:
    using PressHandler = std::function<void(Qt::MouseButton button, const QPoint& globalAt)>;

    static NotificationArea& Instance();

    // False when the owner's icon of that id is there already.
    bool Add(const void* owner, unsigned id, const QIcon& icon, const QString& tip, PressHandler onPress);
    // False when the icon is not there; a null tip keeps the one it has.
    bool Modify(const void* owner, unsigned id, const QString* tip = nullptr);
    bool Remove(const void* owner, unsigned id);

    // The shell restarted: every icon is gone until its owner adds it again.
    void Restart();
    // The tips of the icons shown, in the order they were added.
    QStringList Tips() const;
    // A press on the icon as the user gives it; false when the icon is not there.
    bool Press(const void* owner, unsigned id, Qt::MouseButton button);
    // The strip, null before the first icon.
    QWidget* Window() const;

  private:
    NotificationArea();
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace talvexui

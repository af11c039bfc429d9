// The first instance's window: the list of notifications, newest first.  Rows arrive from the
// listener's thread as queued calls, so only the window's own thread touches the list.
#pragma once
#include <QDialog>
#include <QTreeWidget>
#include <memory>
#include "alerting/virpopup/notification.h"
#include "winrt/libloader.h"

namespace virpopup {

class NotifyWindow : public QObject {
  public:
    // From template 101 of the resource library; null dialog() when the library has none.
    explicit NotifyWindow(HMODULE resources);
    QDialog* dialog() const { return dialog_.get(); }
    // Callable from any thread: the row is added on the window's thread.
    void Post(Notification notification);
    // The row on this thread.
    void Add(const Notification& notification);

  private:
    std::unique_ptr<QDialog> dialog_;
    QTreeWidget* list_ = nullptr;
    NotificationList rows_;
};

} // namespace virpopup

/*
 * Keeps the registry record of each tracked widget in step with the widget and acts on the
 * messages sent to it. A Tracker lives as a child of its widget: it registers on creation,
 * rewrites the record on show, hide and title events, and takes everything back when the widget
 * dies. The registry id ties the parts together, as a property on the widget and as the key of
 * both maps. The maps have no lock, so they belong to the GUI thread, where the inbox is read.
 */
#include "ui/window_tracker.h"
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <cstdio>
#include <map>
#include <memory>

#include "ui/session.h"
#include "ui/window_registry.h"

namespace talvexui {
namespace {

const char* const kIdProperty = "talvexui.windowId";

std::map<std::string, QPointer<QWidget>>& Tracked() {
    static std::map<std::string, QPointer<QWidget>> tracked;
    return tracked;
}

std::map<std::string, WindowProcedure>& Procedures() {
    static std::map<std::string, WindowProcedure> procedures;
    return procedures;
}

void BringToFront(QWidget* window) {
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

// The process's inbox, watched on the GUI thread from the first tracked window on.
void WatchInbox() {
    // Static, so the handler below can use it without a capture. It is kept even when opening
    // failed, so later windows do not try again.
    static std::unique_ptr<windows::Inbox> inbox;
    if (inbox)
        return;
    inbox = std::make_unique<windows::Inbox>();
    if (inbox->Descriptor() < 0)
        return;
    auto* notifier = new QSocketNotifier(inbox->Descriptor(), QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        // One activation may stand for several datagrams, so the inbox is read until it is empty.
        while (std::optional<WindowMessage> m = inbox->Read()) {
            auto it = Tracked().find(m->windowId);
            if (m->message == kBringToFront && it != Tracked().end() && it->second) {
                BringToFront(it->second);
                // A scripted run tells which window came forward, as it tells its message boxes.
                if (HasScriptedCommands()) {
                    std::printf("to the front: %s\n", m->windowId.c_str());
                    std::fflush(stdout);
                }
            } else if (m->message != kBringToFront) {
                // An unknown window or one without a procedure still answers 0, which spares the
                // sender its full wait.
                windows::Reply(*m, CallWindowProcedure(m->windowId, m->message, m->wParam, m->param));
            }
        }
    });
}

class Tracker : public QObject {
  public:
    // The record is filled before it is registered, so its first file already has title,
    // visibility and owner. The event filter comes last, because an update needs the id.
    Tracker(QWidget* window, const QString& className) : QObject(window), m_window(window) {
        m_record.className = className.toStdString();
        Fill();
        m_record.id = windows::Register(m_record);
        window->setProperty(kIdProperty, QString::fromStdString(m_record.id));
        Tracked()[m_record.id] = window;
        window->installEventFilter(this);
    }
    // Runs while the widget is being destroyed, so it relies on the saved id and leaves m_window
    // alone.
    ~Tracker() override {
        Tracked().erase(m_record.id);
        Procedures().erase(m_record.id);
        windows::Unregister(m_record.id);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                                    event->type() == QEvent::WindowTitleChange)) {
            Fill();
            windows::Update(m_record);
        }
        return false;
    }

  private:
    void Fill() {
        m_record.title = m_window->windowTitle().toStdString();
        // A hidden widget reports hidden before its Hide event has passed.
        m_record.visible = m_window->isVisible();
        // The parent may be a widget deep inside a window, while the id sits on the top-level one,
        // hence window().
        QWidget* parent = m_window->parentWidget();
        m_record.owner = parent != nullptr ? TrackedWindowId(parent->window()) : std::string();
    }

    QWidget* m_window;
    WindowRecord m_record;
};

} // namespace

void TrackWindow(QWidget* window, const QString& className) {
    if (window == nullptr || !TrackedWindowId(window).empty())
        return;
    WatchInbox();
    // Not leaked: the widget is its QObject parent and deletes it.
    new Tracker(window, className);
}

std::string TrackedWindowId(const QWidget* window) {
    return window != nullptr ? window->property(kIdProperty).toString().toStdString() : std::string();
}

void SetWindowProcedure(QWidget* window, WindowProcedure procedure) {
    std::string id = TrackedWindowId(window);
    if (!id.empty())
        Procedures()[id] = std::move(procedure);
}

long CallWindowProcedure(const std::string& id, unsigned message, unsigned long long wParam, long lParam) {
    auto it = Procedures().find(id);
    return it != Procedures().end() && it->second ? it->second(message, wParam, lParam) : 0;
}

// Only the first match in List order is asked, by way of its deepest visible owned window, so an
// open dialog comes up rather than the window behind it. If that post fails the result is false,
// and no further match is tried.
bool BringExistingToFront(const QString& className, const QString& title) {
    std::vector<WindowRecord> all = windows::List();
    for (const WindowRecord& r : all)
        if (r.pid != getpid() && r.className == className.toStdString() && r.title == title.toStdString())
            return windows::Post(windows::DeepestOwned(all, r), kBringToFront);
    return false;
}

} // namespace talvexui

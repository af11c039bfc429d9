/*
 * Keeps one frameless strip window holding a button per owner and id, the pair by which entries
 * are found. Add builds the strip when it is first needed; Add, Remove and Restart then call
 * Place, which fits the strip to its buttons and hides it once the list is empty. A mouse press
 * and a call to Press end in the same handler stored on the button. The entries only watch their
 * buttons, so one deleted elsewhere reads as null instead of dangling.
 */
#include "ui/notification_area.h"
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QToolButton>
#include <vector>

namespace talvexui {

namespace {

// Takes both buttons, as the shell hands the owner either press.
class IconButton : public QToolButton {
  public:
    using QToolButton::QToolButton;
    NotificationArea::PressHandler onPress;

  protected:
    // The handler runs on the press, not the release, and QToolButton's own handling is left out,
    // so no clicked signal follows.
    void mousePressEvent(QMouseEvent* event) override {
        if (onPress)
            onPress(event->button(), event->globalPosition().toPoint());
        event->accept();
    }
};

} // namespace

struct NotificationArea::Impl {
    struct Entry {
        const void* owner;
        unsigned id;
        QPointer<IconButton> button;
    };
    std::vector<Entry> entries;
    QPointer<QWidget> strip;

    // An entry whose button is gone does not match, which lets Add put the same owner and id up
    // again.
    Entry* Find(const void* owner, unsigned id) {
        for (Entry& e : entries)
            if (e.owner == owner && e.id == id && e.button)
                return &e;
        return nullptr;
    }

    QWidget* Strip() {
        if (strip)
            return strip;
        strip = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        strip->setObjectName("NotificationArea");
        auto* layout = new QHBoxLayout(strip);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->setSpacing(2);
        return strip;
    }

    // At the screen's bottom right corner, as wide as its icons.
    void Place() {
        if (!strip)
            return;
        // The size must be settled first, because the move subtracts it. On a 1920 by 1080 screen
        // at the origin, right() is 1919 and bottom() 1079, so a strip of 42 by 22 goes to 1877,
        // 1057.
        strip->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->geometry();
            strip->move(area.right() - strip->width(), area.bottom() - strip->height());
        }
        strip->setVisible(!entries.empty());
    }
};

NotificationArea::NotificationArea() : m(std::make_unique<Impl>()) {}

NotificationArea& NotificationArea::Instance() {
    // Held by a pointer that is not deleted, so no widget is destroyed during static destruction,
    // after the application object is gone.
    static NotificationArea* area = new NotificationArea; // lives as long as the application
    return *area;
}

bool NotificationArea::Add(const void* owner, unsigned id, const QIcon& icon, const QString& tip,
                           PressHandler onPress) {
    if (m->Find(owner, id) != nullptr)
        return false;
    QWidget* strip = m->Strip();
    auto* button = new IconButton(strip);
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->onPress = std::move(onPress);
    strip->layout()->addWidget(button);
    m->entries.push_back({owner, id, button});
    m->Place();
    return true;
}

bool NotificationArea::Modify(const void* owner, unsigned id, const QString* tip) {
    Impl::Entry* e = m->Find(owner, id);
    if (e == nullptr)
        return false;
    if (tip != nullptr)
        e->button->setToolTip(*tip);
    return true;
}

bool NotificationArea::Remove(const void* owner, unsigned id) {
    for (auto it = m->entries.begin(); it != m->entries.end(); ++it)
        if (it->owner == owner && it->id == id) {
            // Read before the delete, which clears the guarded pointer. An entry whose button had
            // already gone is still dropped, but the answer is false.
            bool shown = it->button != nullptr;
            delete it->button;
            m->entries.erase(it);
            m->Place();
            return shown;
        }
    return false;
}

void NotificationArea::Restart() {
    // The entries do not own the buttons, so clearing the list alone would leave them on the
    // strip.
    for (Impl::Entry& e : m->entries)
        delete e.button;
    m->entries.clear();
    m->Place();
}

QStringList NotificationArea::Tips() const {
    QStringList tips;
    for (const Impl::Entry& e : m->entries)
        if (e.button)
            tips << e.button->toolTip();
    return tips;
}

bool NotificationArea::Press(const void* owner, unsigned id, Qt::MouseButton button) {
    Impl::Entry* e = m->Find(owner, id);
    if (e == nullptr)
        return false;
    // The handler gets the button's centre in screen coordinates; an icon without a handler still
    // counts as pressed.
    if (e->button->onPress)
        e->button->onPress(button, e->button->mapToGlobal(e->button->rect().center()));
    return true;
}

QWidget* NotificationArea::Window() const {
    return m->strip;
}

} // namespace talvexui

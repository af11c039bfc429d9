// Dialog placement through the window-placement rule.
#include "dialog_placement.h"

#include "alerting/eventclient/src/window_placement.h"

#include <QEvent>
#include <QScreen>

namespace kveventu {
namespace {

// Moves a dialog into place whenever it receives a show event, using an event filter that the
// dialog owns. The filter gathers the frames of the dialog and its owner and the usable screen
// area, and CenterOverParent works out the corner from them.
Box BoxOf(const QRect& rect) {
    return {rect.left(), rect.top(), rect.width(), rect.height()};
}

class PlacementFilter : public QObject {
  public:
    explicit PlacementFilter(QDialog* dialog) : QObject(dialog), dialog_(dialog) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == dialog_ && event->type() == QEvent::Show)
            Place();
        return false;
    }

  private:
    void Place() {
        // The parent may be a control inside a window, so its top-level window is used. That
        // window's screen is preferred, which keeps the dialog on the owner's monitor.
        QWidget* parent = dialog_->parentWidget() ? dialog_->parentWidget()->window() : nullptr;
        QScreen* screen = parent ? parent->screen() : dialog_->screen();
        if (!screen)
            return;
        Box owner = parent ? BoxOf(parent->frameGeometry()) : Box{};
        int left = 0, top = 0;
        CenterOverParent(BoxOf(dialog_->frameGeometry()), parent ? &owner : nullptr,
                         BoxOf(screen->availableGeometry()), &left, &top);
        dialog_->move(left, top);
    }
    QDialog* dialog_;
};

} // namespace

void PlaceOverOwner(QDialog* dialog) {
    if (dialog)
        dialog->installEventFilter(new PlacementFilter(dialog));
}

} // namespace kveventu

// A COM object's window: the object deletes it when it goes first, and forgets it as soon as the
// widget's own destruction starts (a QPointer still answers during ~QWidget, so a host that
// releases the object from the widget's destroyed signal would have it deleted twice).
#pragma once
#include <QWidget>

class LpWidgetRef {
  public:
    LpWidgetRef() = default;
    LpWidgetRef(const LpWidgetRef&) = delete;
    LpWidgetRef& operator=(const LpWidgetRef&) = delete;
    ~LpWidgetRef() {
        if (widget_) {
            QObject::disconnect(gone_);
            delete widget_;
        }
    }
    void Set(QWidget* widget) {
        widget_ = widget;
        gone_ = QObject::connect(widget, &QObject::destroyed, [this] { widget_ = nullptr; });
    }
    QWidget* Get() const { return widget_; }

  private:
    QWidget* widget_ = nullptr;
    QMetaObject::Connection gone_;
};

// The restart's progress picture: the watch face of icon 156 near the progress dialog's top right
// corner with a hand that moves one step round it every second.
#pragma once
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include "winrt/libloader.h"

namespace rulewiz {

class RwProgressHand : public QWidget {
  public:
    // Covers `dialog` and draws the face of `module`'s icon 156; none when the module has none.
    RwProgressHand(HMODULE module, QWidget* dialog);
    // The hand's far end in the dialog, and the step to the next point of its round.
    QPoint HandEnd() const;
    void Advance();
    bool HasFace() const { return !m_face.isNull(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPoint Pivot() const;

    QPixmap m_face;
    QTimer m_timer;
    size_t m_step = 0;
};

} // namespace rulewiz

// The link window: paints the control's text with its links, highlights them under the mouse and
// with TAB, activates them by click and SPACE, and scrolls by lines when the text is taller.
#pragma once
#include "outbreak/linkpane/LpControlModel.h"
#include "outbreak/linkpane/LpLinkNav.h"

#include <QFont>
#include <QScrollBar>
#include <QWidget>

class LpLinkWindow : public QWidget {
  public:
    LpLinkWindow(LpControlModel& model, QWidget* parent = nullptr);

    // After the text or the settings changed: lays out again from the top.
    void TextChanged();
    const LpLinkNav& Nav() const { return nav_; }
    LpLinkNav& Nav() { return nav_; }
    QScrollBar* ScrollBar() const { return bar_; }
    int ScrollOffset() const { return offset_; }
    // The centre of a piece, for tests and hosts that drive the window.
    QPoint PieceCentre(int piece) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void Relayout();
    void ActivatePiece(int piece);
    void LineScroll(int action);
    bool Key(int key, Qt::KeyboardModifiers modifiers);

    LpControlModel& model_;
    QFont font_;
    LpLinkNav nav_;
    LpLayoutResult layout_;
    QScrollBar* bar_ = nullptr;
    bool barShown_ = false;
    int offset_ = 0;
    int position_ = 0;
};

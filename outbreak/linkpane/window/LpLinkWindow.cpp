// Highlights are drawn as a XOR fill over the piece's rectangle at paint time; any new layout (text,
// scrolling, size) clears them, as the pieces are rebuilt.
#include "LpLinkWindow.h"
#include "outbreak/linkpane/LpLayout.h"
#include "LpQtText.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

// Turns the model's text into positioned pieces and keeps the drawing, the mouse and the keyboard
// working on that one layout. Changes of text, size or scroll position pass through Relayout,
// which hands fresh pieces to the navigator, so a piece index is valid only until the next layout.
// The navigator decides which pieces are highlighted and asks through its callback for a repaint
// of just their rectangles. Clicks and SPACE meet in ActivatePiece, which may itself cause a new
// layout.
LpLinkWindow::LpLinkWindow(LpControlModel& model, QWidget* parent)
    : QWidget(parent), model_(model), font_(LpQFont(model.settings.font)),
      nav_([this](const LpPiece& p) { update(QRect(QPoint(p.left, p.top), QPoint(p.right, p.bottom))); }) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFont(font_);
}

QPoint LpLinkWindow::PieceCentre(int piece) const {
    // An index outside the current pieces throws instead of reading past the end.
    const LpPiece& p = nav_.Pieces().at(static_cast<size_t>(piece));
    return QPoint((p.left + p.right) / 2, (p.top + p.bottom) / 2);
}

void LpLinkWindow::TextChanged() {
    font_ = LpQFont(model_.settings.font);
    setFont(font_);
    // Both must be zero before the bar moves: moving the slider raises actionTriggered, and
    // LineScroll would put it back at the old position_.
    offset_ = 0;
    position_ = 0;
    if (bar_)
        bar_->setSliderPosition(0);
    Relayout();
}

void LpLinkWindow::Relayout() {
    LpQtMeasurer measurer(font_);
    int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // barShown_ is still the state left by the previous pass, since whether a bar is needed is
    // known only from the finished layout.
    layout_ =
        LpLayOut(model_.Text(), model_.settings.pairs, measurer, {width(), offset_, barShown_, barWidth});
    nav_.Reset(layout_.pieces);
    int maximum = LpScrollMaximum(layout_, height());
    // A negative maximum means that no bar is wanted. Zero still shows one.
    if (maximum >= 0) {
        // The bar is made on first need and then only hidden, so the signal is connected once.
        if (!bar_) {
            bar_ = new QScrollBar(Qt::Vertical, this);
            connect(bar_, &QAbstractSlider::actionTriggered, this,
                    [this](int action) { LineScroll(action); });
        }
        bar_->setGeometry(width() - barWidth, 0, barWidth, height());
        bar_->setRange(0, maximum);
        bar_->show();
        barShown_ = true;
    } else {
        if (bar_)
            bar_->hide();
        barShown_ = false;
    }
    update();
}

void LpLinkWindow::LineScroll(int action) {
    bool down = action == QAbstractSlider::SliderSingleStepAdd;
    // Page steps, dragging and the other actions skip this block, so the slider returns to the
    // position_ it had.
    if (down || action == QAbstractSlider::SliderSingleStepSub) {
        int step = LpLineStep(model_.settings.font.lfHeight, logicalDpiY());
        LpLineScroll(down, bar_->maximum(), step, position_, offset_);
    }
    // Only line steps move the text; the bar is held at the position they give.
    bar_->setSliderPosition(position_);
    Relayout();
}

void LpLinkWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    QColor linkColor = LpQColor(model_.settings.linkColor);
    QFontMetrics metrics(font_);
    for (const LpDrawnPart& part : layout_.parts) {
        painter.setPen(part.link ? linkColor : QColor(Qt::black));
        // drawText wants the baseline, while the layout gives the top of the line: y = 20 with an
        // ascent of 12 draws at 32.
        painter.drawText(part.x, part.y + metrics.ascent(),
                         QString::fromUtf16(part.text.data(), static_cast<qsizetype>(part.text.size())));
    }
    painter.setPen(QPen(linkColor, 1));
    for (const LpPiece& p : nav_.Pieces())
        painter.drawLine(p.left, p.bottom, p.right, p.bottom);
    // XOR with white inverts the piece: its text stays as far from its background as before.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // Must come last, as XOR works on pixels already painted: black text (0) turns white (255) and
    // a white ground turns black. The rectangle includes both corners, so left 10 and right 20
    // fill 11 columns.
    for (const LpPiece& p : nav_.Pieces())
        if (p.highlighted)
            painter.fillRect(QRect(QPoint(p.left, p.top), QPoint(p.right, p.bottom)), QColor(Qt::white));
}

void LpLinkWindow::resizeEvent(QResizeEvent*) {
    Relayout();
}

void LpLinkWindow::mouseMoveEvent(QMouseEvent* event) {
    int piece = nav_.Hit(event->position().toPoint().x(), event->position().toPoint().y());
    setCursor(piece >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Leaving a link does not clear its highlight; only the cursor changes back.
    if (piece >= 0)
        nav_.Hover(piece);
}

void LpLinkWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    int piece = nav_.Hit(event->position().toPoint().x(), event->position().toPoint().y());
    if (piece >= 0)
        ActivatePiece(piece);
}

void LpLinkWindow::ActivatePiece(int piece) {
    int link = nav_.Pieces()[static_cast<size_t>(piece)].link;
    // The activation has replaced the text, so the piece index no longer belongs to the pieces and
    // must not be used after TextChanged.
    if (model_.Activate(link) == LpActivation::TextChanged) {
        TextChanged();
        return;
    }
    // A link can have several pieces, so the highlight goes to the piece that LinkStart gives, not
    // necessarily the one clicked.
    nav_.Highlight(nav_.LinkStart(piece));
}

bool LpLinkWindow::Key(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        // Returning false lets the base class move the focus to another widget.
        if (nav_.dialogCode != kLpWantTabAndChars)
            return false;
        // Backward travel may arrive as Backtab or as Tab with Shift, so both are accepted. When
        // the navigator returns false, the key goes on to the focus chain.
        return nav_.Tab(key == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier));
    }
    if (key == Qt::Key_Space) {
        int lit = nav_.FirstHighlighted();
        if (lit >= 0)
            ActivatePiece(lit);
        // SPACE counts as handled even when nothing is highlighted.
        return true;
    }
    return false;
}

bool LpLinkWindow::event(QEvent* event) {
    // TAB reaches the window before the focus chain while it wants it.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (Key(key->key(), key->modifiers()))
            return true;
    }
    return QWidget::event(event);
}

void LpLinkWindow::focusInEvent(QFocusEvent* event) {
    // From here until the focus leaves, Key offers TAB to the links first.
    nav_.dialogCode = kLpWantTabAndChars;
    // A highlight that is already there is kept; otherwise the first piece gets it, unless the
    // text has no links.
    if (nav_.FirstHighlighted() < 0 && !nav_.Pieces().empty())
        nav_.Highlight(0);
    QWidget::focusInEvent(event);
}

void LpLinkWindow::focusOutEvent(QFocusEvent* event) {
    nav_.RemoveAll();
    nav_.dialogCode = 0;
    QWidget::focusOutEvent(event);
}

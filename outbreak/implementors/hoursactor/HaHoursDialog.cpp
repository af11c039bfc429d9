// Painting follows the grid's geometry; every click and key repaints the whole grid.
#include "HaHoursDialog.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

HaGridWidget::HaGridWidget(HaHoursGrid& grid, const HaLocale& locale, const HaTexts& texts, QLabel* status,
                           QWidget* parent)
    : QWidget(parent), grid_(grid), locale_(locale), texts_(texts), status_(status) {
    setObjectName("212");
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is down, and the status line
    // would not follow the pointer.
    setMouseTracking(true);
    // Room for columns of 18 and rows of 20 pixels beside the labels: 532 by 160.
    setMinimumSize(100 + 24 * 18, 20 + 7 * 20);
    QFont font("Arial");
    font.setPixelSize(10);
    setFont(font);
}

// The grid derives its column and row sizes from this, rounding down: a width of 540 gives columns
// of 18 pixels and leaves 8 unused at the right.
void HaGridWidget::resizeEvent(QResizeEvent*) {
    grid_.SetSize(width(), height());
}

// Cells are filled first, then the lines and the labels go over them. The literal 100 and 20 are
// the grid's kDayColumn and kHeaderRow and must change together with them.
void HaGridWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    int cw = grid_.ColumnWidth(), rh = grid_.RowHeight();
    int bottom = HaHoursGrid::kHeaderRow + 7 * rh;
    p.fillRect(rect(), palette().color(QPalette::Button));
    for (int d = 0; d < 7; ++d)
        for (int h = 0; h < 24; ++h) {
            // The first pixel column and row of a cell are left to the lines, so an 18 by 20 cell
            // fills 17 by 19.
            QRect cell(100 + h * cw + 1, 20 + d * rh + 1, cw - 1, rh - 1);
            bool on = grid_.Cells()[d][h];
            QColor color = on ? QColor(0, 0, 255) : QColor(Qt::white);
            // The focus cell is tinted only while the widget has the keyboard focus and a first
            // key has made it visible.
            if (hasFocus() && grid_.focusShown && d == grid_.focusDay && h == grid_.focusHour)
                color = on ? QColor(0x64, 0x64, 0xFF) : QColor(Qt::lightGray);
            p.fillRect(cell, color);
        }
    p.setPen(Qt::black);
    p.drawLine(100, 0, 100, bottom);
    for (int h = 0; h < 24; ++h)
        p.drawLine(100 + (h + 1) * cw, 0, 100 + (h + 1) * cw, bottom);
    p.drawLine(0, 20, width(), 20);
    for (int d = 0; d < 7; ++d)
        p.drawLine(0, 20 + (d + 1) * rh, width(), 20 + (d + 1) * rh);
    p.setPen(palette().color(QPalette::Highlight));
    // drawText takes the baseline, so the ascent is added to set the top of the text 4 pixels
    // below the edge.
    QFontMetrics metrics(font());
    for (int h = 0; h < 24; ++h)
        p.drawText(100 + h * cw + 2, 4 + metrics.ascent(),
                   QString::fromStdString(HaHourLabel(h, locale_.twentyFour)));
    for (int d = 0; d < 7; ++d)
        p.drawText(4, 20 + d * rh + 4 + metrics.ascent(), QString::fromUtf8(texts_.days[d]));
}

void HaGridWidget::mousePressEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    grid_.Click(at.x(), at.y());
    update();
}

// Off the cells only the cursor changes; the status line keeps the last cell's text.
void HaGridWidget::mouseMoveEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    int d = 0, h = 0;
    if (grid_.CellAt(at.x(), at.y(), &d, &h)) {
        setCursor(Qt::CrossCursor);
        status_->setText(QString::fromStdString(HaStatusLine(texts_.days[d], h, locale_)));
    } else {
        // The hand marks the labels that Click can toggle, the arrow the spare pixels beyond the
        // last column or row.
        setCursor(at.x() <= 100 || at.y() <= 20 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

// Unmapped keys go on as Other, which the grid ignores.
void HaGridWidget::keyReleaseEvent(QKeyEvent* event) {
    HaKey key = HaKey::Other;
    switch (event->key()) {
    case Qt::Key_Left:
        key = HaKey::Left;
        break;
    case Qt::Key_Right:
        key = HaKey::Right;
        break;
    case Qt::Key_Up:
        key = HaKey::Up;
        break;
    case Qt::Key_Down:
        key = HaKey::Down;
        break;
    case Qt::Key_Space:
        key = HaKey::Space;
        break;
    default:
        break;
    }
    grid_.Key(key);
    update();
}

// grid_ is built before the widget that refers to it. texts refers to a row of a static table, so
// the widget and the warn function can go on using it after the constructor returns.
HaHoursDialog::HaHoursDialog(const ObOfficeHours& cells, const HaLocale& locale, QWidget* parent,
                             ImLanguage language)
    : QDialog(parent), grid_(cells) {
    const HaTexts& texts = HaText(language);
    setWindowTitle(QString::fromUtf8(texts.title));
    QFont dialogFont(QString::fromUtf8(texts.font));
    dialogFont.setPointSize(texts.pointSize + 1);
    setFont(dialogFont);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8(texts.prompt), this));
    // Created before the grid widget, which takes its pointer, though it is laid out below it.
    status_ = new QLabel(this);
    status_->setObjectName("213");
    status_->setAlignment(Qt::AlignCenter);
    gridWidget_ = new HaGridWidget(grid_, locale, texts, status_, this);
    layout->addWidget(gridWidget_);
    layout->addWidget(status_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8(texts.ok));
    buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8(texts.cancel));
    layout->addWidget(buttons);
    // accept is virtual, so this connection reaches the override below and its check for an empty
    // selection.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The two string numbers are ignored here; they are there for a replacement function that
    // wants to know which message was due.
    warn = [this, &texts](int, int) {
        QMessageBox::warning(this, QString::fromUtf8(texts.error), QString::fromUtf8(texts.noneSet));
    };
}

// With no cell selected the dialog warns and stays open, so an accepted dialog has at least one
// hour set.
void HaHoursDialog::accept() {
    if (!grid_.AnySelected()) {
        warn(120, 119);
        return;
    }
    QDialog::accept();
}

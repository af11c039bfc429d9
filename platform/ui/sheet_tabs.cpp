/*
 * Lays out, draws and hit-tests a strip of tabs that wraps into several rows. Nothing of the
 * arrangement is stored: painting, clicks and size hints each work it out again from the texts,
 * the current index and the row width, so they agree as long as they all go through Layout() and
 * TabSize(). Changes to those values must therefore ask for a new geometry and a repaint. A click
 * is only reported to the handler, which makes the choice take effect by calling SetCurrent().
 */
#include "ui/sheet_tabs.h"

#include <QMouseEvent>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <algorithm>

namespace talvexui {

SheetTabs::SheetTabs(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SheetTabs::AddTab(const QString& text) {
    m_texts << text;
    // The first tab becomes current by itself, without a call to the handler.
    if (m_current < 0)
        m_current = 0;
    updateGeometry();
    update();
}

void SheetTabs::SetCurrent(int index) {
    if (index < 0 || index >= Count())
        return;
    m_current = index;
    updateGeometry();
    update();
}

void SheetTabs::SetRowWidth(int width) {
    m_rowWidth = std::max(width, 1);
    updateGeometry();
    update();
}

QSize SheetTabs::TabSize(int index) const {
    QStyleOptionTab option;
    option.initFrom(this);
    option.text = m_texts[index];
    // Measured with the mnemonic flag, so that the ampersand marking a shortcut letter adds no
    // width.
    QSize text = fontMetrics().size(Qt::TextShowMnemonic, option.text);
    QSize size(text.width() + 2 * style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, this),
               text.height() + style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &option, this));
    return style()->sizeFromContents(QStyle::CT_TabBarTab, &option, size, this);
}

std::vector<std::vector<int>> SheetTabs::Layout() const {
    std::vector<std::vector<int>> rows;
    int used = 0;
    for (int i = 0; i < Count(); ++i) {
        int width = TabSize(i).width();
        // A tab that fits exactly stays in the row, and one wider than the whole row gets a row to
        // itself. At width 400, tabs of 150, 150, 150 and 120 give the rows {0, 1} and {2, 3}.
        if (rows.empty() || (used + width > m_rowWidth && !rows.back().empty())) {
            rows.emplace_back();
            used = 0;
        }
        rows.back().push_back(i);
        used += width;
    }
    // The chosen tab's row goes next to the page, the rows keep their order around it.
    auto chosen = std::find_if(rows.begin(), rows.end(), [this](const std::vector<int>& row) {
        return std::find(row.begin(), row.end(), m_current) != row.end();
    });
    if (chosen != rows.end())
        std::rotate(rows.begin(), chosen + 1, rows.end());
    return rows;
}

int SheetTabs::Rows() const {
    return static_cast<int>(Layout().size());
}

QRect SheetTabs::TabRect(int index) const {
    std::vector<std::vector<int>> rows = Layout();
    int y = 0;
    for (const std::vector<int>& row : rows) {
        int x = 0, height = 0;
        for (int i : row) {
            QSize size = TabSize(i);
            height = std::max(height, size.height());
            if (i == index)
                return QRect(QPoint(x, y), size);
            x += size.width();
        }
        y += height;
    }
    // An index that is in no row gives a null rectangle, which contains no point.
    return {};
}

QSize SheetTabs::sizeHint() const {
    int height = 0;
    for (const std::vector<int>& row : Layout()) {
        int rowHeight = 0;
        for (int i : row)
            rowHeight = std::max(rowHeight, TabSize(i).height());
        height += rowHeight;
    }
    return {m_rowWidth, height};
}

void SheetTabs::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    // The chosen tab last, so that it is drawn over its neighbours.
    std::vector<int> order;
    for (int i = 0; i < Count(); ++i)
        if (i != m_current)
            order.push_back(i);
    if (m_current >= 0)
        order.push_back(m_current);
    for (int i : order) {
        QStyleOptionTab option;
        option.initFrom(this);
        option.text = m_texts[i];
        option.rect = TabRect(i);
        option.shape = QTabBar::RoundedNorth;
        option.position = QStyleOptionTab::Middle;
        if (i == m_current)
            option.state |= QStyle::State_Selected;
        else
            option.state &= ~QStyle::State_HasFocus;
        painter.drawControl(QStyle::CE_TabBarTab, option);
    }
}

void SheetTabs::mousePressEvent(QMouseEvent* event) {
    for (int i = 0; i < Count(); ++i)
        if (TabRect(i).contains(event->position().toPoint())) {
            if (i != m_current && m_chosen)
                m_chosen(i);
            // Stops at once, because the handler may have called SetCurrent() and so moved the
            // rows under the remaining checks.
            return;
        }
}

} // namespace talvexui

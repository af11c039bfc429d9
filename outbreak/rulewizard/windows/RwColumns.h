// The wizard's list headings with their widths from a layout text such as "270,140"; the defaults
// hold when the text does not give every width.
#pragma once
#include <QHeaderView>
#include <QStringList>
#include <QTreeWidget>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace rulewiz {

inline void SetColumns(QTreeWidget* list, const QStringList& headers, const std::u16string& layout,
                       std::vector<int> widths) {
    std::vector<int> read;
    std::istringstream in(QString::fromStdU16String(layout).toStdString());
    for (int w = 0; read.size() < widths.size() && in >> w;) {
        read.push_back(w);
        if (in.peek() == ',')
            in.get();
    }
    if (read.size() == widths.size())
        widths = read;
    list->setHeaderLabels(headers);
    for (int c = 0; c < headers.size() && c < static_cast<int>(widths.size()); ++c)
        list->setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

// Widens every column to its heading and its texts, then takes what overruns the list's width
// from the widest column as far as that one's own texts allow, so that no text is cut and no
// scroll bar appears while the texts fit at all.
inline void FitColumns(QTreeWidget* list) {
    constexpr int kMargin = 12;
    const int n = list->columnCount();
    std::vector<int> need(static_cast<size_t>(n));
    int total = 0, widest = 0;
    for (int c = 0; c < n; ++c) {
        const int heading = list->header()->fontMetrics().horizontalAdvance(list->headerItem()->text(c));
        need[static_cast<size_t>(c)] =
            std::max(heading, static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c)) + kMargin;
        list->setColumnWidth(c, std::max(list->columnWidth(c), need[static_cast<size_t>(c)]));
        total += list->columnWidth(c);
        if (list->columnWidth(c) > list->columnWidth(widest))
            widest = c;
    }
    const int room = list->width() - 2 * list->frameWidth();
    if (n > 0 && total > room) {
        const int spare = list->columnWidth(widest) - need[static_cast<size_t>(widest)];
        list->setColumnWidth(widest, list->columnWidth(widest) - std::min(spare, total - room));
    }
}

} // namespace rulewiz

// The texts of a list that its columns cut, and whether the columns overrun the list: what a user
// sees clipped or behind a scroll bar.
#pragma once
#include <QHeaderView>
#include <QTreeWidget>
#include <string>

inline std::string CutTexts(QTreeWidget* list) {
    std::string cut;
    const QFontMetrics metrics = list->fontMetrics();
    int total = 0;
    for (int c = 0; c < list->columnCount(); ++c) {
        total += list->columnWidth(c);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QString text = list->topLevelItem(i)->text(c);
            if (metrics.horizontalAdvance(text) + 6 > list->columnWidth(c))
                cut += text.toStdString() + "; ";
        }
        if (list->header()->fontMetrics().horizontalAdvance(list->headerItem()->text(c)) + 6 >
            list->columnWidth(c))
            cut += list->headerItem()->text(c).toStdString() + "; ";
    }
    if (total > list->viewport()->width())
        cut += "columns " + std::to_string(total) + " wide in " + std::to_string(list->viewport()->width());
    return cut;
}

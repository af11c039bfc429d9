// The wizard's list headings with their widths from a layout text such as "270,140"; the defaults
// hold when the text does not give every width.
#pragma once
#include <QStringList>
#include <QTreeWidget>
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

} // namespace rulewiz

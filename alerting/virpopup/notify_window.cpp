// The notification list's window.
#include "alerting/virpopup/notify_window.h"

#include "ui/resource_windows.h"
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <cstdio>

namespace virpopup {
namespace {

QString Q(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Both the dialog and its list are needed: if control 1000 is missing the dialog is dropped too,
// so a non-null dialog() means Add() has a list to write to.
NotifyWindow::NotifyWindow(HMODULE resources) {
    dialog_ = talvexui::LoadDialog(resources, 101);
    list_ = dialog_ ? talvexui::Control<QTreeWidget>(dialog_.get(), 1000) : nullptr;
    if (!list_) {
        dialog_.reset();
        return;
    }
    list_->setColumnCount(2);
    list_->setHeaderLabels({talvexui::LoadText(resources, 9), talvexui::LoadText(resources, 8)});
    // A viewport without a width falls back to 300: the first column gets 200, the second the
    // other 100 less the scroll bar's extent and one pixel.
    const int width = list_->viewport()->width() > 0 ? list_->width() : 300;
    const int scroll = list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    list_->setColumnWidth(0, width * 2 / 3);
    list_->setColumnWidth(1, width - width * 2 / 3 - scroll - 1);
}

void NotifyWindow::Post(Notification notification) {
    QMetaObject::invokeMethod(
        this, [this, notification = std::move(notification)] { Add(notification); }, Qt::QueuedConnection);
}

void NotifyWindow::Add(const Notification& notification) {
    rows_.Add(notification);
    list_->setUpdatesEnabled(false);
    // rows_ already holds the new row and has been trimmed, so the widget is cut to one row fewer
    // before the insertion. With 501 rows shown and 402 kept, 100 go from the bottom and the
    // insertion makes 401 into 402.
    while (static_cast<size_t>(list_->topLevelItemCount()) + 1 > rows_.Rows().size())
        delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
    list_->insertTopLevelItem(0, new QTreeWidgetItem({Q(notification.file), Q(notification.virus)}));
    list_->setUpdatesEnabled(true);
    list_->scrollToTop();
    // The line tests and scripts wait for.
    std::printf("rows %d: %s | %s\n", list_->topLevelItemCount(), Q(notification.file).toUtf8().constData(),
                Q(notification.virus).toUtf8().constData());
    // Without the flush the line could sit in the buffer when stdout is a pipe, and its reader
    // would go on waiting.
    std::fflush(stdout);
}

} // namespace virpopup

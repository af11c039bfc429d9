/*
 * Fills a toolbar from a module's resources: the toolbar template gives the commands and the
 * bitmap of the same id their pictures. SliceBitmap cuts the bitmap into equal pictures with a
 * transparent background, and LoadToolbar pairs them in order with the commands. Everything is
 * checked before the first action is added, so a false result leaves the bar unchanged.
 */
#include "ui/resource_pictures.h"

#include "winrt/resources.h"
#include "winrt/uitemplates.h"

#include <QAction>
#include <QBitmap>
#include <QIcon>
#include <QImage>
#include <QToolBar>
#include <algorithm>

namespace talvexui {

std::vector<QPixmap> SliceBitmap(HMODULE module, unsigned id, int width, int height, QRgb background) {
    QImage strip = LoadBitmap(module, id).toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<QPixmap> pictures;
    if (strip.height() < height)
        return pictures;
    for (int y = 0; y < strip.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        for (int x = 0; x < strip.width(); ++x) {
            // The alpha byte is left out of the comparison; a pixel of zero is fully transparent.
            if ((line[x] & 0xFFFFFF) == (background & 0xFFFFFF))
                line[x] = 0;
        }
    }
    // A remainder narrower than a picture is dropped: a strip 50 wide cut at 16 gives three
    // pictures.
    for (int x = 0; x + width <= strip.width(); x += width)
        pictures.push_back(QPixmap::fromImage(strip.copy(x, 0, width, height)));
    return pictures;
}

bool LoadToolbar(HMODULE module, unsigned id, QToolBar* bar, const CommandHandler& onCommand,
                 const std::function<QString(int command)>& text) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_TOOLBAR);
    const void* data = found ? LockResource(LoadResource(module, found)) : nullptr;
    winrt::ui::ToolbarTemplate toolbar;
    if (data == nullptr || !winrt::ui::ParseToolbar(data, SizeofResource(module, found), &toolbar))
        return false;
    // Separators are zero commands and have no picture, so commands 100, 0, 101 need two. Surplus
    // pictures are accepted, but too few are refused.
    const int buttons = static_cast<int>(
        std::count_if(toolbar.commands.begin(), toolbar.commands.end(), [](uint16_t c) { return c; }));
    const std::vector<QPixmap> pictures =
        SliceBitmap(module, id, toolbar.width, toolbar.height, qRgb(192, 192, 192));
    if (pictures.empty() || static_cast<int>(pictures.size()) < buttons)
        return false;
    int picture = 0;
    for (uint16_t command : toolbar.commands) {
        if (command == 0) {
            bar->addSeparator();
            continue;
        }
        const QPixmap& image = pictures[picture++];
        const QString label = text ? text(command) : QString::number(command);
        QAction* action = bar->addAction(QIcon(image), label);
        action->setObjectName(QString::number(command));
        action->setToolTip(label);
        const int id = command;
        // The handler is captured by value, since the caller's may be gone when a button is
        // pressed.
        QObject::connect(action, &QAction::triggered, bar, [onCommand, id] {
            if (onCommand)
                onCommand(id);
        });
    }
    return true;
}

} // namespace talvexui

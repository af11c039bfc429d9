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

bool LoadToolbar(HMODULE module, unsigned id, QToolBar* bar, const CommandHandler& onCommand,
                 const std::function<QString(int command)>& text) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_TOOLBAR);
    const void* data = found ? LockResource(LoadResource(module, found)) : nullptr;
    winrt::ui::ToolbarTemplate toolbar;
    if (data == nullptr || !winrt::ui::ParseToolbar(data, SizeofResource(module, found), &toolbar))
        return false;
    QImage strip = LoadBitmap(module, id).toImage().convertToFormat(QImage::Format_ARGB32);
    const int buttons = static_cast<int>(
        std::count_if(toolbar.commands.begin(), toolbar.commands.end(), [](uint16_t c) { return c; }));
    if (strip.isNull() || strip.width() < buttons * toolbar.width || strip.height() < toolbar.height)
        return false;
    const QRgb background = qRgb(192, 192, 192);
    int picture = 0;
    for (uint16_t command : toolbar.commands) {
        if (command == 0) {
            bar->addSeparator();
            continue;
        }
        QImage image = strip.copy(picture++ * toolbar.width, 0, toolbar.width, toolbar.height);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if ((line[x] & 0xFFFFFF) == (background & 0xFFFFFF))
                    line[x] = 0;
            }
        }
        const QString label = text ? text(command) : QString::number(command);
        QAction* action = bar->addAction(QIcon(QPixmap::fromImage(image)), label);
        action->setObjectName(QString::number(command));
        action->setToolTip(label);
        const int id = command;
        QObject::connect(action, &QAction::triggered, bar, [onCommand, id] {
            if (onCommand)
                onCommand(id);
        });
    }
    return true;
}

} // namespace talvexui

// Pictures of a resource module: bitmaps as pixmaps, and a toolbar whose buttons show the pictures of
// the bitmap of the toolbar's id.
#pragma once
#include "ui/resource_windows.h"

#include <QPixmap>
#include <QString>
#include <functional>

class QToolBar;

namespace talvexui {

// The bitmap or icon resource, null when the module has none or it is no picture.
QPixmap LoadBitmapResource(HMODULE module, unsigned id);
QPixmap LoadIconResource(HMODULE module, unsigned id);

// The toolbar resource's buttons on the bar, in order with its separators: each an action named by its
// command id, showing the next picture of the bitmap of the same id (its light grey 192,192,192 drawn
// as the background) and `text` of its command as text and tip.  False when the module has no such
// toolbar or bitmap, or the bitmap is narrower than its buttons; the bar is then left as it was.
bool LoadToolbar(HMODULE module, unsigned id, QToolBar* bar, const CommandHandler& onCommand,
                 const std::function<QString(int command)>& text);

} // namespace talvexui

// A toolbar from a resource module, its buttons showing the pictures of the bitmap of its id.
#pragma once
#include "ui/resource_windows.h"

#include <QString>
#include <QPixmap>
#include <functional>
#include <vector>

class QToolBar;

namespace talvexui {

// The toolbar resource's buttons on the bar, in order with its separators: each an action named by its
// command id, showing the next picture of the bitmap of the same id (its light grey 192,192,192 drawn
// as the background) and `text` of its command as text and tip.  False when the module has no such
// toolbar or bitmap, or the bitmap is narrower than its buttons; the bar is then left as it was.
// The bitmap cut into pictures of width by height from its left, one colour drawn as background;
// empty when the module has no such bitmap or it is lower than height.
std::vector<QPixmap> SliceBitmap(HMODULE module, unsigned id, int width, int height, QRgb background);

bool LoadToolbar(HMODULE module, unsigned id, QToolBar* bar, const CommandHandler& onCommand,
                 const std::function<QString(int command)>& text);

} // namespace talvexui

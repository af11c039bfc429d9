// A toolbar from a resource module, its buttons showing the pictures of the bitmap of its id.
#pragma once
#include "ui/resource_windows.h"

#include <QString>
#include <functional>

class QToolBar;

namespace talvexui {

// The toolbar resource's buttons on the bar, in order with its separators: each an action named by its
// command id, showing the next picture of the bitmap of the same id (its light grey 192,192,192 drawn
// as the background) and `text` of its command as text and tip.  False when the module has no such
// toolbar or bitmap, or the bitmap is narrower than its buttons; the bar is then left as it was.
bool LoadToolbar(HMODULE module, unsigned id, QToolBar* bar, const CommandHandler& onCommand,
                 const std::function<QString(int command)>& text);

} // namespace talvexui

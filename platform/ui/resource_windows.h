// Windows built from a module's resources: a dialog template as a QDialog whose controls are named
// by their decimal ids and placed in dialog units of the template's font, a menu as QMenus whose
// actions carry their command ids, an accelerator table as shortcuts.
#pragma once
#include "winrt/libloader.h"
#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>

namespace talvexui {

// Bitmap or icon id of the module; a null pixmap when there is none.
QPixmap LoadBitmap(HMODULE module, unsigned id);
QPixmap LoadIconPixmap(HMODULE module, unsigned id);
// String id of the module; empty when there is none.
QString LoadText(HMODULE module, unsigned id);

// Gives the widget the template's controls, caption, font and size; false when the module has none
// or a COM control of it cannot be made (com_controls.h).
// On a QDialog, OK (1) accepts and Cancel (2) rejects.
bool BuildDialog(HMODULE module, unsigned id, QWidget* into);
// The dialog of that template, or null when the module has none.  OK (1) accepts, Cancel (2) rejects.
std::unique_ptr<QDialog> LoadDialog(HMODULE module, unsigned id, QWidget* parent = nullptr);
// The control of a dialog by its id.
template <class W> W* Control(QWidget* dialog, int id) {
    return dialog->findChild<W*>(QString::number(id));
}

// Commands of menus and shortcuts reach this callback with their id.
using CommandHandler = std::function<void(int id)>;
// Fills the bar with the menu's popups; false when the module has no such menu.
bool LoadMenuBar(HMODULE module, unsigned id, QMenuBar* bar, const CommandHandler& onCommand);
// Submenu `index` of the menu as a popup of its own (owned by parent), or null.
QMenu* LoadPopup(HMODULE module, unsigned id, int index, QWidget* parent, const CommandHandler& onCommand);
// Every action of the menu bar or popup that carries this command id.
QList<QAction*> CommandActions(QWidget* menus, int id);
// Shortcuts on the window for the accelerator table; false when the module has none.
bool LoadAccelerators(HMODULE module, unsigned id, QWidget* window, const CommandHandler& onCommand);

} // namespace talvexui

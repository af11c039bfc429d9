// The event client's dialogs appear centred over their owner and kept on the screen.
#pragma once
#include <QDialog>

namespace kveventu {

// Each time the dialog is shown it is moved by CenterOverParent over its owner's window (the
// screen when it has none), its size unchanged.
void PlaceOverOwner(QDialog* dialog);

} // namespace kveventu

// COM controls in dialog templates: a control whose class is a class id in braces is an object of
// that class, made in-process; its init data, when there is any, is its persisted stream
// (IPersistStreamInit::Load), else it starts new (InitNew); its window comes from
// ITalvexWidgetHost under the dialog. The widget keeps the object's reference while it lives.
#pragma once
#include "winrt/objbase.h"

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

namespace talvexui {

bool IsComControlClass(const std::u16string& className);
// Null when the class id is not one, the object cannot be made, its stream does not load or it
// makes no widget; the reason goes to the debug output.
QWidget* MakeComControl(const std::u16string& classId, const std::vector<uint8_t>& data, QWidget* parent);
// The object behind the COM control with this id in the dialog, or null; the widget keeps the
// reference, the caller takes none.
IUnknown* ComControlObject(QWidget* dialog, int id);

} // namespace talvexui

// Context help of the configuration program's pages and dialogs: F1 or the right-click item
// (string 1126) on a control asks the help viewer for its topic in "alv.chm".
#pragma once
#include <string>
#include "sheet_context.h"

class QWidget;

namespace talvexui {
class PropertySheet;
}

namespace alvcnfg {

// "alv.chm" by the localised search; the bare name when it is nowhere.
std::u16string ConfigHelpFile();

// Every numbered control of the window (a page, a dialog of template templateId) gets its topic.
void AddWindowHelp(QWidget* window, unsigned templateId, const SheetContext& context);
// The same on every page of the sheet, each by its own template.
void AddSheetHelp(talvexui::PropertySheet& sheet, const SheetContext& context);

} // namespace alvcnfg

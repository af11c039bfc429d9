// The configuration sheet of one computer: the summary page, the recipient list pages and the
// device pages, captioned with string 110 and the computer's name.
#pragma once
#include <memory>
#include "sheet_context.h"
#include "ui/property_sheet.h"

namespace alvcnfg {

// terminalServer: whether the Terminal Server page is offered.
std::unique_ptr<talvexui::PropertySheet> MakeConfigSheet(SheetContext& context, bool terminalServer,
                                                         QWidget* owner = nullptr);
// Whether this computer is a terminal server with the session interface (the page's condition).
bool TerminalServerHere(HKEY targetRoot);

} // namespace alvcnfg

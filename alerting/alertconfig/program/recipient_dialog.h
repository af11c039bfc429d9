// The dialogs of one recipient: the recipient dialog (a one-page sheet without Apply) in which a
// recipient with an address is made, changed and tested, the priority dialog and the mail server
// dialog.
#pragma once
#include <string>
#include "sheet_context.h"

class QWidget;

namespace alvcnfg {

// Opens the recipient dialog; edited is end() for a new recipient of type.  Edits go into a copy,
// which OK stores (a new recipient is added to the list), so Cancel leaves the recipient as it was
// even after a refused OK.  True when the list changed.
bool EditRecipient(SheetContext& context, QWidget* owner, const std::u16string& type, Recipient edited);

// The priority dialog for a level 0 to 4; the chosen level, or level after Cancel.
int AskPriority(const SheetContext& context, QWidget* owner, int level);
// The priority dialog for a recipient text; true when its level changed.
bool EditPriority(const SheetContext& context, QWidget* owner, std::u16string& recipient);

// The mail server dialog over the target's CurrentVersion key.
void EditMailServer(SheetContext& context, QWidget* owner);

} // namespace alvcnfg

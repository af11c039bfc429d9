// What the server and folder dialogs accept, apart from their widgets.
#pragma once
#include <string>

namespace kveventu {

// A server name typed by name: empty and "Local Computer" (this computer), else a valid path name
// with colons, backslashes and blanks admitted that is no drive path and, after an optional two
// backslashes, holds 1 to 16 characters without "\", "/" or blanks.
bool ServerNameAcceptable(const std::u16string& text);

// The folder dialog's OK checks in order; the string to ask about, 0 when the folder passes them
// all: 14 not an existing directory, 17 no file can be made in it, 16 no readable CENTALRT.TXT.
int FolderQuestion(const std::u16string& folder);

} // namespace kveventu

// Names made from attachment names, which come with the mail and must never lead out of the directory
// the session writes to.
#pragma once
#include "base/text/CVH_UT_String.h"

// An extension that names nothing but a file's last part: no separators, dots, colons or control
// characters; "473" when nothing is left.
CVH_UT_String CleanTempExtension(const CVH_UT_String& strExtension);
// The name under which a memory object is dumped: its last path component without "..", separators,
// colons or control characters, "object" when nothing is left.
CVH_UT_String MakeDumpFileName(const CVH_UT_String& strObjectName);

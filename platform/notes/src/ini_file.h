// notes.ini on disk: read whole on every call, so that a write of any process is seen at once;
// updates are serialised between processes and replace the file atomically.
#pragma once
#include "ini_text.h"
#include "notesrt/global.h"

#include <functional>
#include <optional>
#include <string>

namespace notesrt {

// The parsed file; nothing when it cannot be read.
std::optional<IniText> ReadIniFile(const std::string& path);

// Under an exclusive lock: reads the file (an absent file reads as empty), applies change, and when
// the text changed writes it to a temporary file that then replaces notes.ini.  change returns false
// to refuse (ERR_BAD_PARAM, nothing written); a file failure gives ERR_INI_WRITE.
STATUS UpdateIniFile(const std::string& path, const std::function<bool(IniText&)>& change);

// The instance's notes.ini variable, in the file's own (native) text; NOERROR, ERR_NOINIT,
// ERR_BAD_PARAM or ERR_INI_WRITE.  An empty value removes the variable.
STATUS SetIniVariable(const std::string& name, const std::string& value);
std::optional<std::string> GetIniVariable(const std::string& name);

// Between the two, this thread's reads give the file as the first of them read it (and the thread's
// own writes), without asking the file again; holds nest.
void HoldIniReads();
void ReleaseIniReads();

} // namespace notesrt

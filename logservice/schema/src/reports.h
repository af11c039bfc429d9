// Reports of the schema library: message boxes of the calling process (which never wait here).
#pragma once
#include "dao/errors.h"

#include <string>

namespace kvgdb {

// What went wrong, the engine's description after it.
void ReportEngineFailure(const char* text, const dao::CDaoException& error);
void ReportOutOfMemory(const char* text);
void Report(const std::string& text);

} // namespace kvgdb

// A client names the database its records go to; the writer creates, moves aside and overwrites
// that file.  Only an absolute path to an ".mdb" file without "." or ".." parts is taken.
#pragma once
#include <string_view>

namespace logcommon {

bool IsAcceptableLogName(std::string_view path);

} // namespace logcommon

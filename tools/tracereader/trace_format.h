// One trace record as a line of text: program short name, category name, level name, text.
#pragma once
#include <cstddef>
#include <string>

namespace tracereader {

// The line for a record of `size` bytes (no line feed).  FALSE, with `line` untouched, when the
// bytes are not one trace record.  Unknown numbers show as decimal; control characters of the text
// show as blanks, so that every record stays one line.
bool FormatTraceRecord(const void* data, size_t size, std::string& line);

} // namespace tracereader

// File names for named objects: any name (blanks, '$', '\', '/', non-ASCII bytes) becomes one file name
// that is safe in a directory, and different names become different files.
#pragma once
#include <string>
#include <string_view>

namespace plshm {

// Letters, digits, '_' and '-' stay; '.' stays except at the start; every other byte becomes %XX.
// An escaped form longer than a file name may be is cut and ends in a hash of the whole name.
std::string SafeFileName(std::string_view name);

} // namespace plshm

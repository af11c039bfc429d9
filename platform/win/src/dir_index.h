// The names of a few busy directories by their case-folded form, kept current by the kernel's change
// notifications, so a lookup of a name that does not exist needs no listing of the directory.
#pragma once
#include <string>

namespace winrt::dirindex {

// Answers `*match` (the entry of `dir` whose folded name is `folded`, the first in byte order; ""
// when none) from the index and returns true, or returns false when the index cannot answer: the
// directory has not been looked up often enough yet, or notifications are not available.
bool Find(const std::string& dir, const std::string& folded, std::string* match);

} // namespace winrt::dirindex

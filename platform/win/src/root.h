// Where this process keeps the Windows side's files.
#pragma once
#include <string>

namespace winrt {

// The root (created when missing); empty when it cannot be made.
std::string Root();
// The directory of named kernel objects under the root.
std::string ObjectDirectory();

} // namespace winrt

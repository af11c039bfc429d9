// The computer's name as GetComputerName gives it.
#pragma once
#include <string>

namespace winrt {

std::string ComputerName();

} // namespace winrt

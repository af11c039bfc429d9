// The computer's name as GetComputerName gives it.
#pragma once
#include <string>

namespace winrt {

std::string ComputerName();
// The same name as GetComputerNameW gives it, cut to MAX_COMPUTERNAME_LENGTH code units.
std::u16string ComputerNameW();

} // namespace winrt

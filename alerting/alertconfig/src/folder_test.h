// The Centralized Alert page's Test: the folder takes an alert file when Centalrt.txt can be
// opened there for appending and the sample test.alr of the installation directory is copied in.
#pragma once
#include <string>
#include "platform_binding.h"

namespace alvcnfg {

inline constexpr unsigned kFolderNotWritable = 1048;

// The message to show (1016, 1017, 1028 or 1048; caption 1018).  copyError receives the system's
// error of a failed copy, which the page shows first.
unsigned TestAlertFolder(const UtilityCalls& utility, const std::u16string& target,
                         const std::u16string& folder, const std::u16string& installDir,
                         unsigned long& copyError);

} // namespace alvcnfg

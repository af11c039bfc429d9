// Device paths and the images behind them.
#pragma once
#include <string>
#include "winrt/devices.h"

namespace winrt::devices {

// Whether the path is a device path "\\.\<name>" (either separator); its name into `name`.
bool IsDevicePath(const std::string& path, std::string* name);
// The image of a device name under the root ("" when there is no root).
std::string ImagePath(const std::string& name);
// The drive letter of a root "X:", "X:\" or "X:/" (capital), 0 for any other path.
char DriveLetter(const std::string& root);
// The geometry of a device from its name and image size.
DISK_GEOMETRY GeometryOf(const std::string& name, uint64_t size);

} // namespace winrt::devices

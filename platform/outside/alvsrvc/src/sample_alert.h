// The sample central alert file test.alr that the setup puts into the installation directory,
// which the alert configuration's folder test copies.
#pragma once
#include <string>

namespace alvsrvc {

extern const char kSampleAlertText[];
// Writes dir/test.alr whole (through a temporary file, so a reader never sees part of it); false
// when it could not be written.
bool WriteSampleAlert(const std::string& dir);

} // namespace alvsrvc

// Whether the alerting service of the configured computer runs, which the device tests ask first.
#pragma once
#include <string>
#include "platform_binding.h"

namespace alvcnfg {

inline constexpr char kAlertServiceName[] = "Alvend";

// True when the utility library reports a system without services (kind 2), or when the service
// "Alvend" of target runs; any failure counts as not running.
bool IsAlertServiceRunning(const UtilityCalls& utility, const std::u16string& target);

} // namespace alvcnfg

// Parameter values of compiled statements: a missing one is DAO error 3061.
#pragma once
#include "engine.h"
#include <map>
#include <string>
#include <vector>

namespace dao::detail {

// Throws 3061 when a named parameter has no value (values are keyed by lower-case name).
void CheckParams(const std::vector<std::string>& names, const std::map<std::string, Value>& values);
// Binds ?N to the value of names[N-1]; other placeholders are left to the caller.
void BindParams(Statement& stmt, const std::vector<std::string>& names,
                const std::map<std::string, Value>& values);

} // namespace dao::detail

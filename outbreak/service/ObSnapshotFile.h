// A rule's snapshot file: the 7208-byte record as the single item of a memory stream, whose user
// data names the item.
#pragma once
#include <string>
#include "outbreak/service/ObRuleSnapshot.h"

// False when the stream does not open (nothing is written then).
bool WriteSnapshotFile(const std::string& file, const ObRuleState& state);
// False when there is no stream, no item or no whole record; `state` is then untouched.
bool ReadSnapshotFile(const std::string& file, ObRuleState* state);

// Writes the named status and message numbers of a catalogue as a C++ header of constants.
#pragma once
#include <string>
#include <vector>
#include "msgdrv_catalogue.h"

namespace msgdrv {

std::string BuildCodesHeader(const std::vector<Code>& codes);

} // namespace msgdrv

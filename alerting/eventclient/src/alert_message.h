// The text of the alert pipe message: device, priority, the central alert block and the message.
#pragma once
#include <string>
#include "variables.h"
#include "winrt/wintypes.h"

namespace kveventu {

// A value as one line of the block: carriage returns and line feeds become blanks, so that a value
// cannot start a line (and a variable) of its own.
std::u16string OneLine(const std::u16string& value);

// "CENTRALALERT:VERSION:6\rSTATUS:0\r<NAME>:<value>\r...SEVERITY:<n>" of the non-empty variables.
std::u16string CentralAlertBlock(const VariableTable& variables, DWORD severity);
// The record form of the block, for an alert that comes as a filled record.
std::u16string RecordAlertBlock(const AlertEventRecord& record);
// "Device:<device>\nPriority:<p>\n<block>\n\n<text>"; a null device is Type:"AnyDevice".
std::u16string PipeMessage(const char16_t* device, DWORD priority, const std::u16string& block,
                           const std::u16string& text);
// The alert pipe of a server: "\\.\pipe\Alvend" for none, "\\<server>\pipe\Alvend" otherwise.
std::u16string AlertPipeName(const std::u16string& server);

} // namespace kveventu

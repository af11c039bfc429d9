// The texts of an e-mail link and of the office hours, as the rule file carries them.
#pragma once
#include <array>
#include <string>

// "address (server:port)".
std::string ObEmailLinkText(const std::string& address, const std::string& server, const std::string& port);

// Monday first, hour 0 first; true is a selected hour.
using ObOfficeHours = std::array<std::array<bool, 24>, 7>;

std::string ObWriteOfficeHours(const ObOfficeHours& grid);
// Every day name must occur, in order; otherwise nothing is selected.
ObOfficeHours ObReadOfficeHours(const std::string& text);

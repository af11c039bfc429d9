// lqhost's registration: its two classes as local servers of the program, with their ProgIDs.
#pragma once
#include <string>

namespace logserver {

bool RegisterLqhost(const std::string& program);
// Whether the command line holds -Embedding or -Automation (either sign, any case).
bool StartedByCom(int argc, char** argv);

} // namespace logserver

// One update run: set-up from the records, flowupd.conf and the key file, the catalogue pass and
// the teardown that keeps the counters and ETags.
#pragma once
#include <string>

#include "session.h"

namespace flowupd {

// The directory of the library's own file ("" when unknown).
std::string ModuleDirectory();
void SetUpSession(Session& session, const StreamingUpdateAppInfo& app,
                  const StreamingUpdateSettings& settings, const std::string& moduleDirectory);
// False when the configuration is not usable, or the fingerprint does not match the key.
bool LoadConfiguration(Session& session);
// The pass with its teardown; exceptions end it with false.
bool RunPass(Session& session);

} // namespace flowupd

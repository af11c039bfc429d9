// Writing fixtures into the data directory of the instance the runtime was initialised on.
#pragma once
#include "fixture_model.h"
#include <string>

namespace nsffixture {

// Creates every database of the fixture and its notes.  A database that exists already is an error and
// is left as it is; a database this call created is deleted again when writing it fails.
STATUS WriteFixture(const Fixture& fixture, std::string* error);

// Reads, checks and writes one fixture file (attachments relative to its directory).
STATUS WriteFixtureFile(const std::string& path, std::string* error);

} // namespace nsffixture

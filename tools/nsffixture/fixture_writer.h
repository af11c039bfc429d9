// Writing fixtures into the data directory of the instance the runtime was initialised on.
#pragma once
#include "fixture_model.h"
#include <string>

namespace nsffixture {

// Creates every database of the fixture and its notes.  A database that exists already is an error and
// is left as it is; a database this call created is deleted again when writing it fails.
STATUS WriteFixture(const Fixture& fixture, std::string* error);

// Where a note went.
struct SavedNote {
    NOTEID noteId = 0;
    UNID unid{};
    std::string routingState; // its "RoutingState" as saved (a hook may have set it), "" without one
};

// Saves one note of a fixture into an open database, as any writer of the process saves (the
// Extension Manager's callbacks of the process run around it).
STATUS SaveNote(DBHANDLE db, const NoteSpec& spec, SavedNote* saved, std::string* error);

// Reads and checks one fixture file; attachments are relative to baseDir ("": the file's directory).
STATUS ReadFixtureFile(const std::string& path, const std::string& baseDir, Fixture* fixture,
                       std::string* error);

// Reads, checks and writes one fixture file (attachments relative to its directory).
STATUS WriteFixtureFile(const std::string& path, std::string* error);

} // namespace nsffixture

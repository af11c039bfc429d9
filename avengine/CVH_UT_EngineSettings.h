// The engine settings check after an anti-virus update: the file extensions of the loaded engine
// become the choices "cfileExtensionChoices" of this server's document in the configuration database.
#pragma once
#include <memory>
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Corvane;
class CVH_UT_Db;

#define VH_SERVER_SPECIFIC_VIEW "(ServerSpecific)"
#define VH_ITEM_EXTENSION_CHOICES "cfileExtensionChoices"

// Writes the engine's extensions into the document of the server (its common name) in the
// configuration database that notes.ini TALVEX_DBDIRECTORY and TALVEX_VHX_CONFIGDB name, opened on
// that server or else locally.  Without an engine the installed one is loaded for the call.
// 0 when written, or when the engine has no (or an empty) extension list; VHERR_MISSING_ARGUMENT for
// no name or an engine not initialised; VHERR_ES_NO_OBJECT when no engine loads;
// VHERR_ES_NO_CONFIG_DB; else the status of opening the database, the view or the note, of finding
// the document (ERR_NOT_FOUND when the server has none), or of writing.  Nothing is thrown.
STATUS UpdateExtensionChoices(CVH_UT_Corvane* pEngine, const CVH_UT_String& strServerName);
// The installed engine (notes.ini TALVEX_VHX_ENGINE_PATH), initialised; null when it is not set or
// the engine does not initialise.
std::unique_ptr<CVH_UT_Corvane> LoadEngineFromPath();
// Appends each extension of the list (":" between them) to the text list "cfileExtensionChoices"
// of the note, leaving out those it holds already, and saves the note over any other change.  The
// first failure ends the appends and nothing is saved.
STATUS WriteExtensionChoices(CVH_UT_Db* pDb, NOTEID NoteID, const CVH_UT_String& strExtensionList);

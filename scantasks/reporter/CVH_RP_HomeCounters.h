// Event 4651: the spam counters of this server's Home document, sent after every spam event.
#pragma once
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

class CVH_RP_Alvend;

struct CVH_RP_CounterSends {
    WORD wSent = 0;           // events the library took
    STATUS consoleStatus = 0; // a status whose text the caller writes as a console line, 0 none
};

// Reads the first document of the view "Home" of the anti-spam configuration database; when it
// belongs to the server of strIdName, sends the action's counter (when above 0) and then "Scanned
// E-mail".  A missing view, document or HM_ScannedItems sends nothing.
CVH_RP_CounterSends SendHomeCounterEvents(CVH_RP_Alvend* pAlvend, DBHANDLE hConfigDb,
                                          const CVH_UT_String& strAction, const CVH_UT_String& strIdName);

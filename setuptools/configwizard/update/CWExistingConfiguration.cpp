// Finding the all-servers on-access configuration of one configuration database.
#include "CWExistingConfiguration.h"

#include "CDocumentSearch.h"

#include <strings.h>

// Reads the ids from the view, narrows them by the item that marks who made the document, then
// scans that list for one marked for all servers. Both outputs are optional and are cleared first,
// so an early return leaves them empty.
int CW_FindExistingOnAccessConfiguration(DBHANDLE hDb, NOTEID* pNoteId, std::string* pName) {
    if (pNoteId)
        *pNoteId = 0;
    if (pName)
        pName->clear();
    CDocumentSearch search(hDb);
    search.SetView(1, "(OnAccess)");
    if (!search.FindByFieldValue(nullptr, nullptr, false))
        return CW_EXISTING_NONE;
    int kind = CW_EXISTING_NONE;
    if (search.FilterByFieldValue("OA_CreatedByConfigWizard", "1", false))
        kind = CW_EXISTING_WIZARD;
    else if (search.FilterByFieldValue("CreatedByInstall", "1", false))
        kind = CW_EXISTING_INSTALLER;
    else
        return CW_EXISTING_NONE;
    NOTEID id = 0;
    for (int at = search.Scan(-1, &id, true); at != -2; at = search.Scan(at, &id, true)) {
        std::string allServers;
        if (search.ItemText(id, "IsForAllServers", allServers) && strcasecmp(allServers.c_str(), "1") == 0) {
            if (pNoteId)
                *pNoteId = id;
            if (pName)
                search.ItemText(id, "ConfigName", *pName);
            break;
        }
    }
    // The kind is reported even when the scan found nothing for all servers, so callers must test
    // the note id as well.
    return kind;
}

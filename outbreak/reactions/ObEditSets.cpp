// The reactions' edit sets.  Item writes are not checked: an edit always reports success.
#include "ObEditSets.h"
#include "ObTextLists.h"
#include <strings.h>
#include <cstring>
#include <string>
#include <vector>
#include "notesrt/nsfitem.h"

namespace obreact {

namespace {

// Writes the settings an outbreak reaction forces onto the open server-specific note, and names
// the items that its undo takes back. Each edit function is called for one note kind at a time and
// leaves the note alone for a kind it has no settings for, so a caller can run it over several
// kinds in turn. The note handle arrives packed in a void pointer and is unpacked before it is
// used. Edits and lists have to stay in step: an item written here but missing from its list would
// outlive the undo.
NOTEHANDLE Note(void* pNote) {
    return static_cast<NOTEHANDLE>(reinterpret_cast<uintptr_t>(pNote));
}

void Text(NOTEHANDLE hNote, const std::string& strName, const char* pszValue) {
    NSFItemSetText(hNote, strName.c_str(), pszValue, static_cast<WORD>(std::strlen(pszValue)));
}

// Compares whole entries, so removing "B" leaves an entry such as "BX" alone; the rest keep their
// order.
void Remove(std::vector<std::string>& entries, const char* pszWhat, bool bIgnoreCase) {
    std::vector<std::string> kept;
    for (const std::string& e : entries)
        if (!(bIgnoreCase ? strcasecmp(e.c_str(), pszWhat) == 0 : e == pszWhat))
            kept.push_back(e);
    entries.swap(kept);
}

void WidenWhatToScan(NOTEHANDLE hNote, const std::string& strPrefix) {
    const std::string strName = strPrefix + "WhatToScan";
    std::vector<std::string> entries = ReadTextList(hNote, strName.c_str());
    // Only this removal ignores case. {"ls", "B", "LF"} becomes {"B", "LF"}, F is appended, and
    // the two exact removals below leave {"F"}. A missing list starts empty and ends as {"F"} too.
    Remove(entries, "LS", true);
    bool bHasF = false;
    for (const std::string& e : entries)
        bHasF = bHasF || e == "F";
    if (!bHasF)
        entries.push_back("F");
    Remove(entries, "LF", false);
    Remove(entries, "B", false);
    WriteTextList(hNote, strName.c_str(), entries);
}

} // namespace

const char* const kBlockAllItems[] = {"OA_BlockAttachmentNumberFlag", "OA_MaxNoOfAttachments", nullptr};
const char* const kFamDamItems[] = {"OA_FindAllMacrosFlag", "OA_DeleteAllMacrosFlag", nullptr};
// The OA_ macro flags are left out because FamDamEdit writes them; listing them here would let an
// IncScan undo strip a FAMDAM edit that is still active.
const char* const kIncScanItems[] = {"OA_WhatToScan",
                                     "OA_AttachScanAction",
                                     "OA_ScanAllAttachments",
                                     "OA_FileHeuristicsFlag",
                                     "OA_MacroHeuristicsFlag",
                                     "OA_ScanArchivedFlag",
                                     "OA_ScanCompressedFlag",
                                     "OA_ScanOLEFlag",
                                     "OD_WhatToScan",
                                     "OD_AttachScanAction",
                                     "OD_ScanAllAttachments",
                                     "OD_FileHeuristicsFlag",
                                     "OD_MacroHeuristicsFlag",
                                     "OD_ScanArchivedFlag",
                                     "OD_ScanCompressedFlag",
                                     "OD_ScanOLEFlag",
                                     "OD_FindAllMacrosFlag",
                                     "OD_DeleteAllMacrosFlag",
                                     nullptr};

WORD BlockAllEdit(void* pNote, OB_NOTETYPE eKind, void*) {
    // Both kinds write the same OA_ items, so the second call on a note just stores equal values
    // again.
    if (eKind == OB_ONACCESS || eKind == OB_MAILBOX) {
        Text(Note(pNote), "OA_BlockAttachmentNumberFlag", "1");
        double dZero = 0;
        NSFItemSetNumber(Note(pNote), "OA_MaxNoOfAttachments", &dZero);
    }
    return NOERROR;
}

WORD FamDamEdit(void* pNote, OB_NOTETYPE eKind, void*) {
    if (eKind == OB_ONACCESS) {
        Text(Note(pNote), "OA_FindAllMacrosFlag", "1");
        Text(Note(pNote), "OA_DeleteAllMacrosFlag", "1");
    }
    return NOERROR;
}

WORD IncScanEdit(void* pNote, OB_NOTETYPE eKind, void*) {
    if (eKind != OB_ONACCESS && eKind != OB_ONDEMAND)
        return NOERROR;
    NOTEHANDLE hNote = Note(pNote);
    const std::string p = eKind == OB_ONACCESS ? "OA_" : "OD_";
    WidenWhatToScan(hNote, p);
    Text(hNote, p + "AttachScanAction", "MD");
    Text(hNote, p + "ScanAllAttachments", "A");
    for (const char* pszFlag : {"FileHeuristicsFlag", "MacroHeuristicsFlag", "ScanArchivedFlag",
                                "ScanCompressedFlag", "ScanOLEFlag"})
        Text(hNote, p + pszFlag, "1");
    if (eKind == OB_ONDEMAND) {
        Text(hNote, "OD_FindAllMacrosFlag", "1");
        Text(hNote, "OD_DeleteAllMacrosFlag", "1");
    }
    return NOERROR;
}

} // namespace obreact

// What a session reports of a note: its statistics and how its findings combine into the note's action.
#pragma once
#include <cstddef>
#include "notesrt/global.h"

typedef DWORD SCAN_ACTION;

#pragma pack(push, 1)
struct SCAN_STATISTICS {
    WORD wReserved;
    DWORD dwAttachments;
    DWORD dwFilesScanned;
    DWORD dwCleaned;
    DWORD dwRemaining;
    DWORD dwDetections;
    DWORD dwOLEObjects;
    DWORD dwOLEScanned;
    DWORD dwOLECleaned;
    DWORD dwOLERemaining;
    DWORD dwOLEDetections;
    DWORD dwContentHits;
    DWORD dwScriptHits;
    DWORD dwFormulaHits;
    DWORD dwMacrosFound;
    DWORD dwMacrosDeleted;
    DWORD dwBlockHits;
    DWORD dwAction;
};
#pragma pack(pop)
static_assert(sizeof(SCAN_STATISTICS) == 70);
static_assert(offsetof(SCAN_STATISTICS, dwAction) == 66);

// What the scans of one note found, and what becomes of the note.
struct CVH_NS_NoteFindings {
    BOOL bUncleaned;
    BOOL bAttachmentsPassed;
    BOOL bScriptsPassed;
    BOOL bFormulasPassed;
    BOOL bContentPassed;
    BOOL bBlocked;
    BOOL bMacrosAllDeleted; // macros were found and every one was deleted
};
enum CVH_NS_NoteDecision { VH_DECIDE_NO_ACTION, VH_DECIDE_ACTION, VH_DECIDE_CLEANED_MACROS };
CVH_NS_NoteDecision CombineFindings(const CVH_NS_NoteFindings& rFindings, BOOL bAttachLogOnly);

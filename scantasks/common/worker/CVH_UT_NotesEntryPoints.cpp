/*
 * Clears two function pointers in the worker's context, then fills them by name from "nnotes" if
 * that module is already loaded, so an early return leaves null and not stale pointers.
 */
#include "CVH_UT_NotesEntryPoints.h"
#include "winrt/libloader.h"

void BindNotesEntryPoints(SCANWORKER_CONTEXT* pContext) {
    pContext->pfnOpenNote = nullptr;
    pContext->pfnExtract = nullptr;
    HMODULE hNotes = GetModuleHandleA("nnotes");
    if (hNotes == nullptr)
        return;
    if (GetProcAddress(hNotes, "NAMELocateItem2") != nullptr)
        pContext->pfnOpenNote =
            reinterpret_cast<CVH_NS_OpenNoteFunction>(GetProcAddress(hNotes, "NSFNoteOpenExt"));
    pContext->pfnExtract =
        reinterpret_cast<CVH_NS_ExtractFunction>(GetProcAddress(hNotes, "NSFNoteExtractWithCallback"));
}

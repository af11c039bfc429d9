// The extended open call, found by name in the runtime library as on a release that has it.
#include "CVH_EM_Hook.h"
#include "winrt/libloader.h"

void CVH_EM_Hook::ResolveNoteOpenExt() {
    m_pfnOpenExt = nullptr;
    HMODULE hNotes = GetModuleHandleA("nnotes");
    if (hNotes == nullptr || GetProcAddress(hNotes, "NAMELocateItem2") == nullptr)
        return;
    m_pfnOpenExt = reinterpret_cast<NoteOpenExtFn>(GetProcAddress(hNotes, "NSFNoteOpenExt"));
}

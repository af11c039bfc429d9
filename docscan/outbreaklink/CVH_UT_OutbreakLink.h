// The binding of the outbreak service's shared-memory transport, made once by a scanner task at its
// start and handed to every scanning session.  The sessions read its fields in this order: it is a
// contract between the tasks and the scanning library.  Unbound (initialised 0) when the service is
// not installed; a transport installed later is seen at the task's next start.
#pragma once
#include <stddef.h>
#include "KVGShMem.h"
#include "winrt/libloader.h"
#include "winrt/wintypes.h"

class CVH_UT_OutbreakLink {
  public:
    typedef int (*PFN_Initialize)(void);
    typedef void (*PFN_Uninitialize)(void);
    typedef KVGHANDLE (*PFN_MemAlloc)(unsigned int, size_t);
    typedef int (*PFN_MemFree)(KVGHANDLE);
    typedef KVGHANDLE (*PFN_MemHandle)(const void*);
    typedef void* (*PFN_MemLock)(KVGHANDLE);
    typedef KVGHANDLE (*PFN_MemReAlloc)(KVGHANDLE, size_t, unsigned int);
    typedef size_t (*PFN_MemSize)(KVGHANDLE);
    typedef int (*PFN_MemUnlock)(KVGHANDLE);
    typedef int (*PFN_SubmitNewData)(KVGHANDLE);

    // Finds OUTBREAK.INI in the Windows directory, loads KVGShMem from its OBInstallPath and binds the
    // ten entry points; never fails.
    CVH_UT_OutbreakLink();
    // Inline, so that every user of the layout (the scanning library too) has the class's type.
    virtual ~CVH_UT_OutbreakLink() {
        if (!m_bInitialised)
            return;
        m_pfnUninitialize();
        FreeLibrary(m_hModule);
    }
    CVH_UT_OutbreakLink(const CVH_UT_OutbreakLink&) = delete;
    CVH_UT_OutbreakLink& operator=(const CVH_UT_OutbreakLink&) = delete;

    PFN_Initialize m_pfnInitialize = nullptr;
    PFN_Uninitialize m_pfnUninitialize = nullptr;
    PFN_MemAlloc m_pfnMemAlloc = nullptr;
    PFN_MemFree m_pfnMemFree = nullptr;
    PFN_MemHandle m_pfnMemHandle = nullptr;
    PFN_MemLock m_pfnMemLock = nullptr;
    PFN_MemReAlloc m_pfnMemReAlloc = nullptr;
    PFN_MemSize m_pfnMemSize = nullptr;
    PFN_MemUnlock m_pfnMemUnlock = nullptr;
    PFN_SubmitNewData m_pfnSubmitNewData = nullptr;
    DWORD m_bInitialised = 0;
    HMODULE m_hModule = nullptr;
};

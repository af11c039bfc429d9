// The entry point a library may export: LoadLibrary calls DllMain(module, DLL_PROCESS_ATTACH, NULL)
// when it maps the library into the process (the first reference), FreeLibrary calls it with
// DLL_PROCESS_DETACH when the last reference goes.  FALSE from the attach call fails the load: the
// library is told DLL_PROCESS_DETACH, unloaded, and LoadLibrary gives NULL with ERROR_DLL_INIT_FAILED.
// It runs in the loading thread, which may be a task's with no desktop: it shows no windows.
#pragma once
#include "winrt/libloader.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114
#endif

typedef BOOL (*DllEntryProc)(HINSTANCE module, DWORD reason, LPVOID reserved);

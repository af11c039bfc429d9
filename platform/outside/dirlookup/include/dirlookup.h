// The directory lookup library DirLookup: the alerting servers published in the directory.  Here the
// directory is a list in the registry of this computer's root: the key DIRLOOKUP_PUBLISHED_KEY of
// HKLM holds one REG_SZ value per published logical name (its data the server), and the value
// "Default" of DIRLOOKUP_KEY names the default's logical name.
// The directory is available when the Published key exists.
#pragma once
#include <cstdint>

#define DIRLOOKUP_KEY u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\DirLookup"
#define DIRLOOKUP_PUBLISHED_KEY u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\DirLookup\\Published"

// Buffers of 260 characters.  (1, 0): the default published server and its logical name; (0, 1):
// the server that publishes logicalName, whose spelling is rewritten to the published one.  0 on
// success; 2 nothing published under the name (or no default), 5 a bad argument, 3 no directory.
typedef int (*ALVEND_AD_LOOKUP)(char16_t* server, int findDefault, int findByName, char16_t* logicalName);
// count: the room of both arrays on entry, the number of entries filled on return; each text from
// CoTaskMemAlloc, freed by the caller.  0 on success (234 when more are published than fit: the
// first that fit are given), 3 no directory, 5 a bad argument.
typedef int (*ALVEND_AD_ENUMERATOR)(uint32_t* count, char16_t** logicalNames, char16_t** servers,
                                    uint32_t* reserved);
typedef int (*IS_ACTIVE_DIRECTORY_AVAILABLE)();

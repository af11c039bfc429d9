// The instance's event queues: a task posts event entries (a type, a name and a text) to a named
// queue such as "Events"; the server and tests read the entries back in the order they were submitted.
#pragma once
#include "global.h"

#define EVENT_QUEUE_NAME "Events" // the queue of the server's event handling
#define EVENT_QUEUE_NAME_MAX 32   // bytes of a queue name, terminator excluded
#define EVENT_TEXT_MAX 1024       // bytes of an entry's formatted text, terminator excluded

// A new, empty entry for the queue; ERR_BAD_PARAM for a missing, too long or path-like name,
// ERR_NOINIT before the runtime is initialised.
STATUS EventEntryAlloc(const char* queueName, DHANDLE* retEntry);
// The entry's type, name and printf-style text (cut to EVENT_TEXT_MAX bytes); a later call replaces them.
STATUS EventEntryPutText(DHANDLE entry, WORD type, const char* name, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Appends the entry to its queue; an entry without text gives ERR_BAD_PARAM.  The entry stays
// allocated until EventEntryFree.
STATUS EventEntrySubmit(DHANDLE entry);
STATUS EventEntryFree(DHANDLE entry);

// The number of entries the queue holds, and one of them (from 0) with its texts terminated in
// buffers of the given sizes (cut to fit); ERR_NOT_FOUND past the last one.
DWORD EventQueueCount(const char* queueName);
STATUS EventQueueRead(const char* queueName, DWORD index, WORD* retType, char* retName, WORD nameSize,
                      char* retText, WORD textSize);

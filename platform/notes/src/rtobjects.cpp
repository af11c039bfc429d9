// Clearing what earlier runs of the instance left in its runtime directory.
#include "notesrt/rtobjects.h"

#include "instance.h"
#include "notesrt/nstatus.h"
#include "plshm/segment.h"

STATUS OSClearStaleObjects(void) {
    if (!notesrt::IsInitialised())
        return ERR_NOINIT;
    std::string dir = notesrt::RuntimeDirectory();
    plshm::ClearStale(dir + "/mem");
    plshm::ClearStale(dir + "/mq");
    return NOERROR;
}
